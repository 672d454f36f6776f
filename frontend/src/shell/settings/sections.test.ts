import { describe, expect, it } from 'vitest'
import { openSettings, settingsCategoryOf, settingsRequest } from './sections'

describe('settings categories', () => {
  it.each([
    [undefined, 'editor'],
    ['', 'editor'],
    ['window', 'startup'],
    ['image-config', 'image-host'],
    ['editor-settings:wechat', 'wechat'],
    ['editor-settings:window', 'startup'],
    ['todo-linguang', 'todo-linguang'],
    ['no-such-category', 'editor'],
  ])('%s opens on %s', (initial, category) => {
    expect(settingsCategoryOf(initial)).toBe(category)
  })

  it('asking twice for one category makes two requests', () => {
    openSettings('wechat')
    const first = settingsRequest.value
    openSettings('wechat')
    expect(settingsRequest.value?.category).toBe('wechat')
    expect(settingsRequest.value?.serial).toBe((first?.serial ?? 0) + 1)
  })
})
