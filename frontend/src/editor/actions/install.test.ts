import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { EditorSelection } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { history, undo } from '@codemirror/commands'
import { useThemeStore } from '../../typesetting'
import { toasts } from '../../shell/toast'
import { settingsRequest } from '../../shell/settings/sections'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { providedViewExtensions, useEditorStore } from '../stores/editor'
import { useUIStore } from '../stores/ui'
import { installMenuListeners } from './install'
import { palette, registerActionHandler, runAction, runPaletteCommand } from './runner'
import { SAMPLE_DOCUMENT } from './sampleDocument'

let shell: FakeShell
let view: EditorView
const page = document.createElement('main')
page.dataset.view = 'editor'

beforeAll(async () => {
  // jsdom lays nothing out; the editor view still asks for rectangles.
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
  setActivePinia(createPinia())
  document.body.appendChild(page)
  shell = installFakeShell()
  view = new EditorView({ parent: page, doc: '', extensions: [history()] })
  useEditorStore().setEditorView(view)
  await installMenuListeners()
})

beforeEach(() => {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '' } })
  useThemeStore().setBuiltinTheme('w001')
  toasts.splice(0)
  palette.open = false
})

afterEach(() => {
  palette.open = false
})

const settle = () => new Promise((r) => setTimeout(r, 0))

function setText(text: string, from: number, to = from): void {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: EditorSelection.single(from, to) })
}

function typeChars(text: string): void {
  for (const ch of text) {
    const at = view.state.selection.main.head
    view.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: 'input.type' })
  }
}

describe('menu-event', () => {
  it.each<[string, string, [number, number], string]>([
    ['format_bold', 'a word b', [2, 6], 'a **word** b'],
    ['format_heading_2', '### t', [5, 5], '## t'],
    ['format_table', '', [0, 0], '\n\n| 列1 | 列2 |\n| --- | --- |\n| 内容 | 内容 |\n\n'],
    ['format_sparkles', 'same', [0, 4], 'same'],
  ])('%s edits the editor text', async (id, text, [from, to], after) => {
    setText(text, from, to)
    shell.emit('menu-event', id)
    await settle()
    expect(view.state.doc.toString()).toBe(after)
  })

  it('selects the built-in theme of a theme item and ignores themes that do not exist', async () => {
    shell.emit('menu-event', 'theme_w007')
    await settle()
    expect(useThemeStore().theme).toBe('w007')
    shell.emit('menu-event', 'theme_w999')
    await settle()
    expect(useThemeStore().theme).toBe('w007')
  })

  it('selects a theme picked in the menu without adding it to the theme panel\'s list', async () => {
    const theme = useThemeStore()
    const listed = [...theme.visibleThemes]
    shell.emit('menu-event', 'theme_w018')
    await settle()
    expect([theme.theme, theme.selectedThemeId]).toEqual(['w018', 'builtin:w018'])
    expect(theme.visibleThemes).toEqual(listed)
  })

  it('runs the window operations in the window itself', async () => {
    shell.calls.length = 0
    shell.handlers.set('plugin:window|set_size', () => null)
    shell.handlers.set('plugin:window|center', () => null)
    shell.emit('menu-event', 'window_move_resize')
    await settle()
    await settle()
    expect(shell.calls.filter((c) => c.cmd.startsWith('plugin:window|'))).toEqual([
      { cmd: 'plugin:window|set_size', args: { value: { width: 1400, height: 900 } } },
      { cmd: 'plugin:window|center', args: {} },
    ])
  })
})

describe('actions whose dialog or service is missing', () => {
  it.each<[string, () => void, string]>([
    ['menu documentation', () => shell.emit('menu-event', 'help_docs'), '此版本未配置「使用文档」的地址'],
    ['help without its panel', () => runAction('help'), '「帮助」在此版本中尚未提供'],
  ])('%s says so', async (_name, act, message) => {
    act()
    await settle()
    expect(toasts.map((t) => t.text)).toEqual([message])
  })

  it.each<[string, () => void, string]>([
    ['menu preferences', () => shell.emit('menu-event', 'preferences'), 'editor'],
    ['menu about', () => shell.emit('menu-event', 'help_about'), 'about'],
    ['shortcut image host settings', () => runAction('image-config'), 'image-host'],
  ])('%s asks for the settings panel on its category', async (_name, act, category) => {
    const before = settingsRequest.value?.serial ?? 0
    act()
    await settle()
    expect(settingsRequest.value).toEqual({ category, serial: before + 1 })
    expect(toasts).toEqual([])
  })

  it('a registered owner runs instead, with its argument', async () => {
    const opened: (string | undefined)[] = []
    const stop = registerActionHandler('settings', (category) => opened.push(category))
    shell.emit('menu-event', 'preferences')
    runAction('image-config')
    await settle()
    stop()
    expect(opened).toEqual(['editor', 'image-host'])
    expect(toasts).toEqual([])
  })

  it('Escape with nothing to close stays quiet', async () => {
    page.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await settle()
    expect(toasts).toEqual([])
  })
})

describe('shortcuts', () => {
  function press(target: EventTarget, init: KeyboardEventInit): KeyboardEvent {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    target.dispatchEvent(event)
    return event
  }

  it.each<[string, () => EventTarget, boolean]>([
    ['in the editor', () => view.contentDOM, true],
    ['on the page', () => page, true],
    ['in a text field', () => page.appendChild(document.createElement('input')), false],
  ])('Ctrl+Shift+D %s', (_name, target, toggles) => {
    const ui = useUIStore()
    const before = ui.isDark
    const event = press(target(), { key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true })
    expect(ui.isDark !== before).toBe(toggles)
    expect(event.defaultPrevented).toBe(toggles)
  })
})

describe('slash words', () => {
  it.each<[string, string, string]>([
    ['/w7/', '', 'w007'],
    ['x /xyz/', 'x /xyz/', 'w001'],
    ['/mb/', '', 'w001'],
  ])('typing %j', async (typed, after, theme) => {
    typeChars(typed)
    await settle()
    await nextTick()
    expect(view.state.doc.toString()).toBe(after)
    expect(useThemeStore().theme).toBe(theme)
  })

  it('a theme word says so', async () => {
    typeChars('/w7/')
    await settle()
    expect(toasts.map((t) => t.text)).toContain('主题已切换为 w007')
  })
})

describe('palette', () => {
  const opened = () => vi.waitUntil(() => palette.open).then(() => true)

  it('opens on a typed slash and closes when that slash is deleted', async () => {
    typeChars('a/')
    expect(await opened()).toBe(true)
    expect(palette.slashPosition).toBe(1)
    view.dispatch({ changes: { from: 0, insert: 'xy' } })
    expect(palette.slashPosition).toBe(3)
    view.dispatch({ changes: { from: 3, to: 4 } })
    expect(palette.open).toBe(false)
    expect(view.state.doc.toString()).toBe('xya')
  })

  it.each<[string, string, string]>([
    ['ai:creation', '请基于当前编辑器文章继续协助创作、修改或规划。', '请协助我进行文章创作。'],
    ['ai:title', '请为当前文章推荐 10 个适合公众号/内容发布的标题，并给出简短理由。', '请帮我构思 10 个文章标题。'],
    ['ai:image', '请根据当前文章生成配图方案；如可用，请调用图片生成工具生成封面或正文配图。', '请帮我生成一张适合当前文章的配图。'],
  ])('%s asks the docked agent about the whole article', async (id, lead, empty) => {
    const asked: string[] = []
    const listen = (e: Event) => asked.push((e as CustomEvent<{ requestText: string }>).detail.requestText)
    window.addEventListener('cq:editor-agent-request', listen)
    try {
      setText('# 山居\n\n清晨', 0)
      runPaletteCommand(id as never)
      await nextTick()
      setText('', 0)
      runPaletteCommand(id as never)
      await nextTick()
      expect(asked).toEqual([`${lead}\n\n【当前文章】\n# 山居\n\n清晨`, empty])
      expect([useUIStore().isOpenRightSlider, useUIStore().rightSliderContent]).toEqual([true, 'agent'])
    } finally {
      window.removeEventListener('cq:editor-agent-request', listen)
    }
  })

  it('its CSS command shows the CSS editor and never hides it', () => {
    const ui = useUIStore()
    ui.isShowCssEditor = false
    runPaletteCommand('style:css')
    runPaletteCommand('style:css')
    expect(ui.isShowCssEditor).toBe(true)
    runAction('style:css')
    expect(ui.isShowCssEditor).toBe(false)
  })

  it('Escape closes it and takes the slash back', async () => {
    typeChars('b/')
    expect(await opened()).toBe(true)
    view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    expect(palette.open).toBe(false)
    expect(view.state.doc.toString()).toBe('b')
  })
})

it('a view made after the actions were installed has them from its start, without a reconfiguration', async () => {
  const reconfigured: boolean[] = []
  const later = new EditorView({
    parent: page,
    doc: '',
    extensions: [history(), ...providedViewExtensions()],
    dispatchTransactions: (trs, v) => {
      reconfigured.push(...trs.map((tr) => tr.reconfigured))
      v.update(trs)
    },
  })
  const store = useEditorStore()
  try {
    store.setEditorView(later)
    await nextTick()
    expect(reconfigured).toEqual([])
    expect(later.dom.querySelectorAll('.cq-empty-hints')).toHaveLength(1)
    later.dispatch({ changes: { from: 0, insert: 'a/' }, selection: { anchor: 2 }, userEvent: 'input.type' })
    expect(await vi.waitUntil(() => palette.open).then(() => true)).toBe(true)
    expect(palette.slashPosition).toBe(1)
  } finally {
    store.setEditorView(view)
    later.destroy()
  }
})

it('shows the start hints only while the document is empty', () => {
  const hints = () => view.dom.querySelector<HTMLElement>('.cq-empty-hints')
  setText('', 0)
  expect(hints()?.style.display).toBe('grid')
  expect(hints()?.textContent).toContain('新建文件')
  setText('x', 1)
  expect(hints()?.style.display).toBe('none')
})

describe('right-click menu', () => {
  const menuButton = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('[data-testid="editor-context-menu"] button')].find((b) => b.textContent?.trim().startsWith(label))

  async function openMenu(): Promise<void> {
    view.contentDOM.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }))
    // The menu's code may still be on its way.
    await vi.waitFor(() => expect(document.querySelector('[data-testid="editor-context-menu"]')).not.toBeNull(), { timeout: 20_000 })
  }

  const dialogButton = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('.cq-dialog button')].find((b) => b.textContent?.trim() === label)

  it('重置文档 asks first, then puts the sample article in as one undoable change', async () => {
    setText('my draft', 0)
    await openMenu()
    menuButton('重置文档')!.click()
    await nextTick()
    expect(document.querySelector('.cq-dialog')?.textContent).toContain('此操作将用示例文档替换当前内容，是否继续？')
    dialogButton('取消')!.click()
    await settle()
    expect(view.state.doc.toString()).toBe('my draft')
    expect(document.querySelector('.cq-dialog')).toBeNull()

    await openMenu()
    menuButton('重置文档')!.click()
    await nextTick()
    dialogButton('确认')!.click()
    await settle()
    expect(view.state.doc.toString()).toBe(SAMPLE_DOCUMENT)
    expect(toasts.map((t) => t.text)).toEqual(['文档已重置'])
    undo(view)
    expect(view.state.doc.toString()).toBe('my draft')
  })

  it('offers the insert entries only once their dialogs register', async () => {
    await openMenu()
    expect(menuButton('插入表格')).toBeUndefined()
    const stop = registerActionHandler('insert:table', () => {})
    await nextTick()
    expect(menuButton('插入表格')).toBeDefined()
    stop()
  })
})
