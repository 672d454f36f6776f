import { afterEach, describe, expect, it, vi } from 'vitest'
import { appVersion, clipboard, dialog, frontendLog, opener, openWindowLabels, shellCredentials } from './services'

afterEach(() => {
  delete window.__CALDORA_IPC__
})

function withShell(answer: unknown = null) {
  const invoke = vi.fn(async () => answer)
  window.__CALDORA_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn(), emitTo: vi.fn(), windowLabel: 'main' }
  return invoke
}

describe('built-in service calls reach the shell under their names', () => {
  it.each([
    ['log', () => frontendLog('warn', 'x'), 'frontend_log', { level: 'warn', message: 'x' }],
    ['credential get', () => shellCredentials.get('k'), 'plugin:credentials|get', { key: 'k' }],
    ['credential set', () => shellCredentials.set('k', 'v'), 'plugin:credentials|set', { key: 'k', value: 'v' }],
    ['credential delete', () => shellCredentials.delete('k'), 'plugin:credentials|delete', { key: 'k' }],
    ['message', () => dialog.message('hi', { kind: 'error' }), 'plugin:dialog|message', { options: { kind: 'error', message: 'hi' } }],
    ['confirm', () => dialog.confirm('sure?'), 'plugin:dialog|confirm', { options: { message: 'sure?' } }],
    ['open folder', () => dialog.open({ directory: true }), 'plugin:dialog|open', { options: { directory: true } }],
    ['write html', () => clipboard.writeHtml('<b>x</b>', 'x'), 'plugin:clipboard-manager|write_html', { html: '<b>x</b>', altText: 'x' }],
    ['write text', () => clipboard.writeText('x'), 'plugin:clipboard-manager|write_text', { text: 'x' }],
    ['write image', () => clipboard.writeImagePng(new Uint8Array([137, 80])), 'plugin:clipboard-manager|write_image_png', { bytes: new Uint8Array([137, 80]) }],
    ['open url', () => opener.openUrl('https://example.test/'), 'plugin:opener|open_url', { url: 'https://example.test/' }],
    ['open path', () => opener.openPath('/home/w/a.pdf'), 'plugin:opener|open_path', { path: '/home/w/a.pdf' }],
    ['reveal', () => opener.revealItemInDir('/tmp/a.md'), 'plugin:opener|reveal_item_in_dir', { path: '/tmp/a.md' }],
    ['version', () => appVersion(), 'plugin:app|version', {}],
  ])('%s', async (_n, call, cmd, args) => {
    const invoke = withShell()
    await call()
    expect(invoke).toHaveBeenCalledWith(cmd, args)
  })

  it('reads every credential in one call, and refuses an answer that is not a table', async () => {
    const invoke = withShell({ a: '1' })
    await expect(shellCredentials.getAll()).resolves.toEqual({ a: '1' })
    expect(invoke).toHaveBeenCalledWith('plugin:credentials|get_all', {})
    for (const answer of [null, ['a'], 'a']) {
      withShell(answer)
      await expect(shellCredentials.getAll()).rejects.toThrow('读取凭据失败')
    }
  })

  it.each([
    [['main', 'editor-1'], ['main', 'editor-1']],
    [[{ label: 'main' }], ['main']],
    [[1], null],
    [{ main: {} }, null],
  ])('window list %j reads as %j', async (answer, labels) => {
    withShell(answer)
    expect(await openWindowLabels()).toEqual(labels)
  })

  it('a credential that is not a string reads as absent', async () => {
    withShell(42)
    expect(await shellCredentials.get('k')).toBeNull()
  })
})
