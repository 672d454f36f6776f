import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { registerActionHandler, registerPaletteCommand } from '../commands'
import CommandPalette from './CommandPalette.vue'
import { palette } from './runner'
import { slashToRemove } from './palette'

it.each<[string, number | null, number | null]>([
  ['a/b', 1, 1],
  ['a/b', 2, 1],
  ['ab', 1, null],
  ['/', 0, 0],
  ['x', null, null],
  ['', 0, null],
])('slashToRemove(%j, %s)', (doc, position, expected) => {
  expect(slashToRemove(doc, position)).toBe(expected)
})

describe('a command a feature registers', () => {
  afterEach(() => {
    palette.open = false
    document.body.innerHTML = ''
  })

  it('shows in the palette at its rank, runs its handler and goes when it unregisters', async () => {
    setActivePinia(createPinia())
    const wrapper = mount(CommandPalette, { attachTo: document.body })
    palette.open = true
    const runs: string[] = []
    const offHandler = registerActionHandler('test:cmd', () => void runs.push('test:cmd'))
    const off = registerPaletteCommand({ id: 'test:cmd', label: '测试指令', keywords: ['测试'], rank: 15, commonRank: 15 })
    await nextTick()
    const listed = () => wrapper.findAll('[data-command]').map((b) => b.attributes('data-command'))
    const common = () => wrapper.findAll('.cq-palette__common button').map((b) => b.text())
    expect(listed()).toEqual(['ai:layout:smart', 'test:cmd', 'ai:layout:simple', 'ai:layout:minimal', 'ai:title', 'ai:image', 'ai:creation', 'style:theme'])
    expect(common()).toEqual(['智能排版', '测试指令', 'AI 创作', '主题面板', '标题推荐', 'AI 生图', '打开文件'])
    await wrapper.find('[data-command="test:cmd"]').trigger('click')
    await new Promise((r) => setTimeout(r))
    expect(runs).toEqual(['test:cmd'])
    palette.open = true
    off()
    offHandler()
    await nextTick()
    expect(listed()).not.toContain('test:cmd')
    expect(common()).not.toContain('测试指令')
    wrapper.unmount()
  })
})
