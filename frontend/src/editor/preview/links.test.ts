import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toasts } from '../../shell/toast'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { openExternalLink } from './links'

const texts = () => toasts.map((t) => t.text)

describe('links clicked in the preview, in the desktop shell', () => {
  let shell: FakeShell
  beforeEach(() => {
    toasts.splice(0)
    shell = installFakeShell()
    shell.handlers.set('plugin:opener|open_url', () => null)
  })
  afterEach(() => shell.uninstall())

  const opened = () => shell.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url)

  it.each([
    ['https://example.com/a?b=1', ['https://example.com/a?b=1'], []],
    ['mailto:me@example.com', ['mailto:me@example.com'], []],
    ['', [], []],
    ['#section', [], []],
    ['javascript:alert(1)', [], ['不支持打开该链接']],
    [' JavaScript:alert(1)', [], ['不支持打开该链接']],
    ['DATA:text/html,<b>x</b>', [], ['不支持打开该链接']],
  ])('%j opens %j and says %j', async (url, expected, said) => {
    await openExternalLink(url)
    expect(opened()).toEqual(expected)
    expect(texts()).toEqual(said)
  })

  it('says so when the opener fails', async () => {
    shell.failing.set('plugin:opener|open_url', 'no handler')
    await openExternalLink('https://example.com')
    expect(texts()).toEqual(['打开链接失败'])
  })
})

describe('links clicked in the preview, in a plain browser', () => {
  beforeEach(() => toasts.splice(0))
  afterEach(() => vi.restoreAllMocks())

  it('opens a new tab cut from this page', async () => {
    const tab = { opener: window } as unknown as Window
    const open = vi.spyOn(window, 'open').mockReturnValue(tab)
    await openExternalLink('https://example.com')
    expect(open).toHaveBeenCalledWith('https://example.com', '_blank')
    expect(tab.opener).toBeNull()
    expect(texts()).toEqual([])
  })

  it('asks to copy the address when no window could be opened', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null)
    await openExternalLink('https://example.com')
    expect(texts()).toEqual(['无法打开链接，请手动复制链接地址'])
  })
})
