import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import {
  FONT_FAMILY_OPTIONS,
  FONT_SIZE_OPTIONS,
  HEADING_ALIGN_OPTIONS,
  LEGEND_OPTIONS,
  LETTER_SPACING_OPTIONS,
  LINE_HEIGHT_OPTIONS,
  LIST_STYLE_OPTIONS,
  useThemeStore,
  type StyleOption,
} from '../../typesetting'
import ThemePanel from './ThemePanel.vue'

let app: App | null = null
let host: HTMLElement

beforeEach(async () => {
  localStorage.clear()
  const pinia = createPinia()
  setActivePinia(pinia)
  host = document.createElement('div')
  document.body.append(host)
  app = createApp(ThemePanel).use(pinia)
  app.mount(host)
  await nextTick()
})
afterEach(() => {
  app?.unmount()
  host.remove()
})

describe('ThemePanel choice groups', () => {
  const groups: [key: 'fontFamily' | 'fontSize' | 'legend' | 'paragraphLineHeight' | 'paragraphLetterSpacing' | 'unorderedListStyle' | 'headingAlign', title: string, options: StyleOption[]][] = [
    ['fontFamily', '字体', FONT_FAMILY_OPTIONS],
    ['fontSize', '字号', FONT_SIZE_OPTIONS],
    ['legend', '图注格式', LEGEND_OPTIONS],
    ['paragraphLineHeight', '段落行高', LINE_HEIGHT_OPTIONS],
    ['paragraphLetterSpacing', '段落字间距', LETTER_SPACING_OPTIONS],
    ['unorderedListStyle', '无序列表前缀样式', LIST_STYLE_OPTIONS],
    ['headingAlign', '标题对齐（H1-H3）', HEADING_ALIGN_OPTIONS],
  ]

  it('shows the groups in the panel order', () => {
    const titles = [...host.querySelectorAll('[data-setting] ')].map((el) => el.previousElementSibling?.textContent)
    expect(titles.filter((t) => groups.some(([, title]) => title === t))).toEqual(groups.map(([, title]) => title))
  })

  it.each(groups)('%s: one button per option, a click sets the style and marks the button', async (key, _title, options) => {
    const theme = useThemeStore()
    const buttons = [...host.querySelectorAll<HTMLButtonElement>(`[data-setting="${key}"] button`)]
    expect(buttons).toHaveLength(options.length)
    // The buttons belong to the panel's own markup, so its scoped styles reach them.
    expect(buttons[0]!.getAttributeNames().some((name) => name.startsWith('data-v-'))).toBe(true)
    const last = options[options.length - 1]!
    buttons[buttons.length - 1]!.click()
    await nextTick()
    expect(theme[key]).toBe(last.value)
    expect(buttons.map((b) => b.classList.contains('is-active'))).toEqual(options.map((o) => o === last))
  })

  it('labels list and alignment options by their description and shows sizes with it', () => {
    const label = (key: string, index: number) => host.querySelectorAll(`[data-setting="${key}"] button`)[index]!.textContent
    expect(label('headingAlign', 0)).toBe(HEADING_ALIGN_OPTIONS[0]!.desc)
    expect(label('fontSize', 0)).toBe(FONT_SIZE_OPTIONS[0]!.label + FONT_SIZE_OPTIONS[0]!.desc)
    expect(label('legend', 0)).toBe(LEGEND_OPTIONS[0]!.label)
  })
})

describe('ThemePanel theme chips', () => {
  const chips = () => Array.from(host.querySelectorAll<HTMLElement>('.cq-theme-panel__theme [data-theme-id]')).map((b) => b.dataset.themeId)
  it('shows a theme chosen elsewhere as its active chip while it is chosen, without listing it for good', async () => {
    const theme = useThemeStore()
    const listed = [...theme.visibleThemes]
    const other = 'w018'
    expect(listed).not.toContain(other)
    theme.setBuiltinTheme(other)
    await nextTick()
    expect(chips()).toEqual([...listed, other])
    expect(host.querySelector(`[data-theme-id="${other}"]`)!.parentElement!.classList.contains('is-active')).toBe(true)
    expect(theme.visibleThemes).toEqual(listed)
    theme.setBuiltinTheme(listed[0]!)
    await nextTick()
    expect(chips()).toEqual(listed)
  })
})
