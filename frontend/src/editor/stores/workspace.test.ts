import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { WORKSPACE_ROOT_KEY, useWorkspaceStore } from './workspace'

let shell: FakeShell

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  shell = installFakeShell()
  shell.handlers.set('workspace_save_artifact', () => ({ path: 'saved' }))
})

afterEach(() => shell.uninstall())

const long = 'x'.repeat(200)

describe('workspace', () => {
  it.each([
    ['no project is open', null, long, null],
    ['the project turns artifact saving off', { artifactAutoSave: false }, long, null],
    ['the content is under the default threshold', {}, 'x'.repeat(199), null],
    ['the content is under the project threshold', { artifactThreshold: 500 }, long, null],
    ['the content reaches the threshold', {}, long, { path: 'saved' }],
  ])('saveArtifact when %s', async (_, settings, content, expected) => {
    const workspace = useWorkspaceStore()
    if (settings) {
      shell.handlers.set('workspace_open', ({ root }) => ({ root, workspace: settings }))
      await workspace.openProject('/p')
    }
    expect(await workspace.saveArtifact('My: report', content, 1, { type: 'article' })).toEqual(expected)
    const call = shell.calls.find((c) => c.cmd === 'workspace_save_artifact')
    if (expected) {
      expect(call?.args).toMatchObject({ title: 'My: report', content, version: 1, displayName: 'My_report.md' })
      expect(String(call?.args.diskName)).toMatch(/^My_report-[0-9a-z]{8}\.md$/)
    } else {
      expect(call).toBeUndefined()
    }
  })

  it('reopens the remembered folder at start, and forgets it when that fails', async () => {
    localStorage.setItem(WORKSPACE_ROOT_KEY, '/p')
    const workspace = useWorkspaceStore()
    await workspace.restoreLastProject()
    expect(workspace.projectRoot).toBe('/p')

    setActivePinia(createPinia())
    shell.failing.set('workspace_open', '打开工作空间失败: gone')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await useWorkspaceStore().restoreLastProject()).toBeNull()
    expect(warn.mock.calls[0][0]).toBe('[Workspace] 恢复上次工作空间失败:')
    expect(localStorage.getItem(WORKSPACE_ROOT_KEY)).toBeNull()
    warn.mockRestore()
  })

  it.each([
    ['while the remembered folder is being opened', true],
    ['before the remembered folder is read', false],
  ])('a folder opened %s stays the open one, in the core and the page', async (_, restoreFirst) => {
    localStorage.setItem(WORKSPACE_ROOT_KEY, '/old')
    const answers: Array<() => void> = []
    let coreRoot = ''
    shell.handlers.set('workspace_open', ({ root }) =>
      new Promise((resolve) =>
        answers.push(() => {
          coreRoot = String(root)
          resolve({ root })
        }),
      ),
    )
    const workspace = useWorkspaceStore()
    const answerNext = async () => {
      await vi.waitFor(() => expect(answers.length).toBe(1))
      answers.shift()!()
    }
    let restore: Promise<unknown>
    let open: Promise<unknown>
    if (restoreFirst) {
      restore = workspace.restoreLastProject()
      await vi.waitFor(() => expect(answers.length).toBe(1))
      open = workspace.openProject('/new')
      await answerNext()
      await answerNext()
    } else {
      open = workspace.openProject('/new')
      restore = workspace.restoreLastProject()
      await answerNext()
    }
    await Promise.all([restore, open])
    expect(shell.calls.filter((c) => c.cmd === 'workspace_open').map((c) => c.args.root)).toEqual(restoreFirst ? ['/old', '/new'] : ['/new'])
    expect([coreRoot, workspace.projectRoot, localStorage.getItem(WORKSPACE_ROOT_KEY)]).toEqual(['/new', '/new', '/new'])
  })

  it('closes the project and forgets it', async () => {
    const workspace = useWorkspaceStore()
    await workspace.openProject(' /p ')
    expect(localStorage.getItem(WORKSPACE_ROOT_KEY)).toBe('/p')
    await workspace.closeProject()
    expect([workspace.projectRoot, workspace.isProjectOpen, localStorage.getItem(WORKSPACE_ROOT_KEY)]).toEqual([null, false, null])
    await expect(workspace.openProject('  ')).rejects.toThrow('项目目录不能为空')
  })
})
