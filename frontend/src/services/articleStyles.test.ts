import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, installFontShell } from '../shell/testShell'

afterEach(() => {
  delete window.__CALDORA_IPC__
  document.head.querySelectorAll('style').forEach((style) => style.remove())
  vi.resetModules()
})

const SANS = '-apple-system-font,BlinkMacSystemFont, Helvetica Neue, PingFang SC, Microsoft YaHei ,Arial,sans-serif'
const THEME = `:root { --md-font-family: ${SANS}; }
#output p { font-family: "Ma Shan Zheng", "Microsoft YaHei", sans-serif !important; }
#output h1 { font-family: var(--md-font-family); }
@media (min-width: 1px) { #output h2 { font-family: Georgia, "Times New Roman", serif; } }`

function shownSheet(text = THEME) {
  const style = document.createElement('style')
  style.textContent = text
  document.head.appendChild(style)
  return style
}

// Each rule's stack as shown: selector → [property, value, priority].
function shownStacks(style: HTMLStyleElement) {
  const out: Record<string, [string, string, string]> = {}
  const walk = (rules: CSSRuleList) => {
    for (const rule of Array.from(rules)) {
      if ('cssRules' in rule && !(rule instanceof CSSStyleRule)) walk((rule as CSSMediaRule).cssRules)
      if (!(rule instanceof CSSStyleRule)) continue
      const property = rule.style.getPropertyValue('--md-font-family') ? '--md-font-family' : 'font-family'
      out[rule.selectorText] = [property, rule.style.getPropertyValue(property).trim(), rule.style.getPropertyPriority(property)]
    }
  }
  walk(style.sheet!.cssRules)
  return out
}

describe('font stacks of a shown sheet', () => {
  it('keep only the faces the engine draws with, in order, with their priority; the text stays as written', async () => {
    const { asked } = installFontShell(['Arial', 'Georgia'])
    const { confineStyleSheet } = await import('./articleStyles')
    const style = shownSheet()
    confineStyleSheet(style.sheet!, { rootToArticle: true })
    await vi.waitFor(() => expect(shownStacks(style)[':where(#output)']![1]).toBe('-apple-system-font, "Arial", sans-serif'))
    expect(shownStacks(style)).toEqual({
      ':where(#output)': ['--md-font-family', '-apple-system-font, "Arial", sans-serif', ''],
      '#output p': ['font-family', 'sans-serif', 'important'],
      '#output h1': ['font-family', 'var(--md-font-family)', ''],
      '#output h2': ['font-family', '"Georgia", serif', ''],
    })
    expect(style.textContent).toBe(THEME)
    expect(asked()).toHaveLength(1)

    // The next sheet (the theme changed) with faces already asked about is narrowed at once.
    const next = shownSheet()
    confineStyleSheet(next.sheet!, { rootToArticle: true })
    expect(shownStacks(next)['#output p']).toEqual(['font-family', 'sans-serif', 'important'])
    expect(asked()).toHaveLength(1)
  })

  it('stay as written when the shell cannot say', async () => {
    const { asked } = installFontShell([], true)
    const { confineStyleSheet } = await import('./articleStyles')
    const style = shownSheet()
    confineStyleSheet(style.sheet!, { rootToArticle: true })
    await vi.waitFor(() => expect(asked()).toHaveLength(1))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(shownStacks(style)['#output p']).toEqual(['font-family', '"Ma Shan Zheng", "Microsoft YaHei", sans-serif', 'important'])
  })

  it('leave a stack changed before the answer came as it was changed to', async () => {
    let answer = () => {}
    const shell = installFakeShell()
    shell.handlers.set('plugin:fonts|usable_families', ({ families }) => new Promise((resolve) => (answer = () => resolve((families as string[]).filter((f) => f === 'Arial')))))
    const { narrowFontStacks } = await import('./articleStyles')
    const style = shownSheet(`#output p { font-family: ${SANS}; } #output em { font-family: ${SANS}; }`)
    const done = narrowFontStacks(style.sheet!)
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1))
    ;(style.sheet!.cssRules[1] as CSSStyleRule).style.setProperty('font-family', 'Kaiti, serif')
    answer()
    await done
    expect(shownStacks(style)).toEqual({
      '#output p': ['font-family', '-apple-system-font, "Arial", sans-serif', ''],
      '#output em': ['font-family', 'Kaiti, serif', ''],
    })
  })
})
