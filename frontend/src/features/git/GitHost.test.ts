import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { toasts } from '../../shell/toast'
import { runAction } from '../../editor/actions/runner'
import { useUIStore } from '../../editor/stores/ui'
import { useWorkspaceStore } from '../../editor/stores/workspace'
import GitHost from './GitHost.vue'

let shell: FakeShell
let wrapper: VueWrapper | null = null

beforeEach(() => {
  localStorage.clear()
  toasts.splice(0)
  setActivePinia(createPinia())
  shell = installFakeShell()
  shell.dirs.add('/home/writer/notes')
  shell.handlers.set('git_head_info', () => ({ branch: 'main', oid: 'a'.repeat(40), detached: false }))
  shell.handlers.set('git_status', () => [{ path: '草稿.md', index: 'none', worktree: 'new', conflicted: false, ignored: false }])
  shell.handlers.set('git_remote_get_url', () => null)
  shell.handlers.set('git_log', () => [])
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  shell.uninstall()
})

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
  await nextTick()
}

describe('git panel host', () => {
  it('the git action toggles the panel in place of the workspace panel and reads the open folder', async () => {
    await useWorkspaceStore().openProject('/home/writer/notes')
    const ui = useUIStore()
    ui.isOpenPostSlider = true
    wrapper = mount(GitHost)
    await settle()
    runAction('git')
    await settle()
    expect([ui.isOpenGitSlider, ui.isOpenPostSlider]).toEqual([true, false])
    // The panel's code loads with its first opening.
    await vi.waitFor(() => expect(wrapper!.find('[data-testid="git-changed"]').text()).toContain('草稿.md'), { timeout: 20_000 })
    expect(wrapper.find('[data-testid="git-changed"]').text()).toContain('U')
    expect(wrapper.find('[data-testid="git-staged"]').text()).toContain('无')
    expect(wrapper.find('[data-testid="git-history"]').text()).toContain('暂无提交记录')
    runAction('git')
    await settle()
    expect(wrapper.find('[data-testid="git-panel"]').exists()).toBe(false)
    expect(toasts).toEqual([])
  })
})
