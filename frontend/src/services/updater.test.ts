import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { updateNotesHtml } from './updateNotes'
import { NO_NOTES, useUpdaterStore } from './updater'

let shell: FakeShell

beforeEach(() => {
  setActivePinia(createPinia())
  shell = installFakeShell()
  shell.handlers.set('plugin:app|version', () => '5.0.1')
})
afterEach(() => {
  shell.uninstall()
  vi.restoreAllMocks()
})

const found = { rid: 7, currentVersion: '5.0.1', version: '5.1.0', date: null, body: null }

describe('checking for an update', () => {
  it.each<[string, unknown, string, boolean]>([
    ['an update without notes', found, 'available', true],
    ['no update', null, 'up-to-date', false],
  ])('%s', async (_name, answer, status, result) => {
    shell.handlers.set('plugin:updater|check', () => answer)
    const updater = useUpdaterStore()
    expect(await updater.checkForUpdates(true)).toBe(result)
    expect(updater.status).toBe(status)
    expect(updater.lastCheckedAt).not.toBeNull()
    if (result) expect(updater.updateInfo).toEqual({ version: '5.1.0', notes: NO_NOTES, date: null })
    expect(shell.calls.find((c) => c.cmd === 'plugin:updater|check')?.args).toEqual({ timeout: 30000 })
  })

  it('a failed check keeps the message; only a check the user asked for logs it', async () => {
    shell.failing.set('plugin:updater|check', '检查更新失败: 连接超时')
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const updater = useUpdaterStore()
    expect(await updater.checkForUpdates(true)).toBe(false)
    expect([updater.status, updater.error]).toEqual(['error', '检查更新失败: 连接超时'])
    expect(log).not.toHaveBeenCalled()
    await updater.checkForUpdates(false)
    expect(log.mock.calls[0]?.[0]).toBe('[Updater] 检查更新失败:')
  })

  it('a check while a download runs is refused and changes nothing', async () => {
    shell.handlers.set('plugin:updater|check', () => found)
    let finish: (v: null) => void = () => {}
    shell.handlers.set('plugin:updater|download_and_install', () => new Promise((r) => (finish = r)))
    const updater = useUpdaterStore()
    await updater.checkForUpdates(true)
    const download = updater.downloadAndInstall()
    await new Promise((r) => setTimeout(r, 0))
    const checks = shell.calls.filter((c) => c.cmd === 'plugin:updater|check').length
    expect(await updater.checkForUpdates(false)).toBe(false)
    expect(shell.calls.filter((c) => c.cmd === 'plugin:updater|check').length).toBe(checks)
    expect(updater.status).toBe('downloading')
    finish(null)
    await download
    expect(updater.status).toBe('ready')
  })
})

describe('downloading', () => {
  async function downloadWith(events: unknown[]) {
    shell.handlers.set('plugin:updater|check', () => found)
    const updater = useUpdaterStore()
    await updater.checkForUpdates(true)
    const seen: number[] = []
    shell.handlers.set('plugin:updater|download_and_install', ({ rid, onEvent }) => {
      expect(rid).toBe(7)
      for (const e of events) {
        shell.emit(String(onEvent), e)
        seen.push(updater.progress)
      }
      return null
    })
    await updater.downloadAndInstall()
    return { updater, seen }
  }

  it.each<[string, unknown[], number[]]>([
    ['of known length', [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }], [0, 25, 100, 100]],
    ['of unknown length', [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }], [0, 0, 100]],
  ])('progress of a download %s', async (_name, events, progress) => {
    const { updater, seen } = await downloadWith(events)
    expect(seen).toEqual(progress)
    expect(updater.status).toBe('ready')
  })

  it('without a found update it says so', async () => {
    const updater = useUpdaterStore()
    await updater.downloadAndInstall()
    expect([updater.status, updater.error]).toEqual(['error', '没有可用的更新'])
  })

  it('a refused signature ends in the error state with the message', async () => {
    shell.handlers.set('plugin:updater|check', () => found)
    shell.failing.set('plugin:updater|download_and_install', '下载更新失败: 签名无效')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const updater = useUpdaterStore()
    await updater.checkForUpdates(true)
    await updater.downloadAndInstall()
    expect([updater.status, updater.error]).toEqual(['error', '下载更新失败: 签名无效'])
  })
})

it('the dialog checks when opened idle; closing it after "up to date" starts over', async () => {
  shell.handlers.set('plugin:updater|check', () => null)
  const updater = useUpdaterStore()
  updater.openDialog()
  await vi.waitFor(() => expect(updater.status).toBe('up-to-date'))
  updater.closeDialog()
  expect([updater.dialogOpen, updater.status, updater.lastCheckedAt]).toEqual([false, 'idle', null])
})

it('update notes are shown as Markdown without scripts, handlers or frames', () => {
  const { html } = updateNotesHtml('**新功能**\n<script>alert(1)</script><img src="x.png" onerror="alert(2)"><iframe src="https://x"></iframe>')
  expect(html).toContain('<strong>新功能</strong>')
  expect(html).not.toMatch(/script|onerror|iframe/)
})
