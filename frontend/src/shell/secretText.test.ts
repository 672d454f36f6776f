import { afterEach, describe, expect, it } from 'vitest'
import { maskSecretText, secretsOf, setSecretSource } from './secretText'
import { showToast, toasts } from './toast'
import { errorMessage } from './ipc'

const PROVIDERS = JSON.stringify({ providers: [{ id: 'openai', apiKey: 'sk-live-abcdef0123456789', endpoint: 'https://api.openai.com/v1', model: 'gpt-4o' }] })
const BRIDGE = JSON.stringify({ appId: 'cli_a1b2c3', appSecret: 'Fs3cr3tValue99', allowedSenders: ['ou_1'] })

afterEach(() => setSecretSource(() => []))

describe('maskSecretText', () => {
  it.each([
    ['a quoted configured key', 'Incorrect API key provided: sk-live-abcdef0123456789.', 'Incorrect API key provided: sk-…****.'],
    ['a configured secret without a key shape', '飞书鉴权失败: Fs3cr3tValue99 无效', '飞书鉴权失败: …**** 无效'],
    ['a plain stored credential', 'token=plain-token-XYZ1 rejected', 'token=…**** rejected'],
    ['a key shape that is not configured', 'bad key sk-proj-Zz9_8-7yXw6v5u9137 here', 'bad key sk-…**** here'],
    ['a key a service quoted half masked', 'Incorrect API key provided: sk-proj-********************9137', 'Incorrect API key provided: sk-…****'],
    ['a URL with a password', 'fatal: unable to access https://me:ghtoken42@git.example.com/a.git/', 'fatal: unable to access https://me:****@git.example.com/a.git/'],
    ['a GitHub token', 'remote said ghp_ABCDEFGHIJKLMNOPqrstuvwx', 'remote said ghp_…****'],
  ])('%s', (_name, text, shown) => {
    setSecretSource(() => [PROVIDERS, BRIDGE, 'plain-token-XYZ1'])
    expect(maskSecretText(text)).toBe(shown)
  })

  it.each([
    ['ordinary text', '模型 gpt-4o 不存在，请检查 https://api.openai.com/v1'],
    ['words with sk- inside', 'the task-management-system failed; desk-lamp-controller ok'],
    ['a short sk- word', 'sk-short'],
    ['an app id, which is no secret', 'cli_a1b2c3 connected'],
  ])('leaves %s alone', (_name, text) => {
    setSecretSource(() => [PROVIDERS, BRIDGE])
    expect(maskSecretText(text)).toBe(text)
  })

  it('takes the secret fields of records and whole plain values', () => {
    expect(secretsOf([PROVIDERS, BRIDGE, 'plain-token-XYZ1', 'abc', null]).sort()).toEqual(['Fs3cr3tValue99', 'plain-token-XYZ1', 'sk-live-abcdef0123456789'].sort())
  })
})

describe('the points where failures become text', () => {
  it('masks toasts and error messages by the configured keys', () => {
    setSecretSource(() => [JSON.stringify({ apiKey: 'custom-key-0123456789' })])
    showToast('error', '请求失败：custom-key-0123456789 无效', { id: 'mask-test' })
    expect(toasts.find((t) => t.id === 'mask-test')?.text).toBe('请求失败：…**** 无效')
    expect(errorMessage(new Error('401: custom-key-0123456789'))).toBe('401: …****')
    expect(errorMessage({ message: 'Bearer sk-abcdefghijklmnop' })).toBe('Bearer sk-…****')
  })
})
