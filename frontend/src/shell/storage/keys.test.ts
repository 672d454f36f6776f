import { describe, expect, it } from 'vitest'
import { editorWindowOfKey, isCredentialKey, prefixer, windowPrefix } from './keys'

describe('window-scoped keys', () => {
  it.each([
    ['', 'theme', 'MD__theme'],
    ['?sid=editor-1', 'theme', 'MD__editor-1__theme'],
    ['?newFile=true&sid=editor-1700000000000', 'posts', 'MD__editor-1700000000000__posts'],
    ['?sid=%20%20', 'theme', 'MD__theme'],
    ['?sid=', 'theme', 'MD__theme'],
    ['?sid=%20editor-2%20', 'theme', 'MD__editor-2__theme'],
    ['?sid=editor%2D3', 'theme', 'MD__editor-3__theme'],
    ['?sid=editor-1', 'dailyTodos', 'MD__dailyTodos'],
    ['?sid=editor-1', 'dailyProgress', 'MD__dailyProgress'],
    ['?sid=editor-1', 'dailyJournals', 'MD__dailyJournals'],
    ['', 'dailyTodos', 'MD__dailyTodos'],
    ['?sid=editor-1', 'templates', 'MD__templates'],
    ['?sid=editor-1', 'recommend_reading_templates', 'MD__recommend_reading_templates'],
  ])('query %j makes %s into %s', (search, name, key) => {
    expect(prefixer(windowPrefix(search))(name)).toBe(key)
  })
})

describe('credential keys', () => {
  it.each([
    ['mpConfig', true],
    ['wechat_mp_config', true],
    ['mpToken:wx1234', true],
    ['mpToken:', false],
    ['githubConfig', true],
    ['formCustomConfig', true],
    ['mp_upload_config', true],
    ['openai_image_key_dalle', true],
    ['openai_image_secret_key_kolors', true],
    ['openai_image_endpoint_dalle', false],
    ['openai_image_model_dalle', false],
    ['cq_ai_providers_config', true],
    ['ai_config', true],
    ['pixabay_user_api_key', true],
    ['wolfram_alpha_app_id', true],
    ['creation_agent_feishu_bridge_config', true],
    ['MD__mineru_api_token', true],
    ['MD__editor-17__mineru_api_token', true],
    ['MD__mineru_model_version', false],
    ['MD__theme', false],
    ['imgHost', false],
    ['network_search_provider', false],
    ['creation_agent_settings', false],
  ])('%s -> %s', (key, expected) => {
    expect(isCredentialKey(key)).toBe(expected)
  })
})

describe('editor window of a key', () => {
  it.each([
    ['MD__editor-17__theme', 'editor-17'],
    ['MD__theme', null],
    ['MD__dailyTodos', null],
    ['MD__editor-x__theme', null],
    ['MD__editor-17__', null],
    ['editor-17__theme', null],
  ])('%s -> %s', (key, owner) => {
    expect(editorWindowOfKey(key)).toBe(owner)
  })
})
