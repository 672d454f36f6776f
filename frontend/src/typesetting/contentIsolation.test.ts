import { afterEach, describe, expect, it } from 'vitest'
import { sanitizeArticleHtml } from './sanitize'
import { stripCssImports } from './cssImports'
import { confineSelector, confineStyleSheet, confineStylesIn, splitSelectorList, startsAtArticle } from '../services/articleStyles'
import { themeSheet } from '../services/themeSheet'
import { applyThemeStyles } from './themeCss'
import { BUILTIN_THEMES } from './themes'

describe('article sanitiser', () => {
  it.each([
    // The invisible button over the window, and its form.
    ['<form action="http://127.0.0.1:9/go"><button style="position:fixed;inset:0;opacity:0;z-index:2147483647"></button></form>', ''],
    ['<p>名<input type="text" name="q" autofocus>字</p>', '<p>名字</p>'],
    ['<input type="submit" formaction="http://x"><input type="image" src="x.png">', ''],
    ['<select name="s"><option>一</option><optgroup label="g"></optgroup></select><textarea>二</textarea>', '一二'],
    ['<fieldset><legend>三</legend><label for="app-setting">四</label><output>五</output></fieldset>', '三四五'],
    ['<div popover="auto" form="f">六</div><a href="#x" popovertarget="p">七</a>', '<div>六</div><a href="#x">七</a>'],
    // A task list's box stays, and nobody can tick one.
    ['<input class="md-task-checkbox" type="checkbox" disabled="" checked="">', '<input class="md-task-checkbox" type="checkbox" disabled="" checked="">'],
    ['<input type="checkbox" checked>', '<input type="checkbox" checked="" disabled="">'],
    // Style sheets stay (WeChat inlines them), without their imports.
    ['<p>x</p><style>@import url(http://127.0.0.1:9/css); p { color: red }</style>', '<p>x</p><style> p { color: red }</style>'],
    ['<p>x</p><svg><style>@\\69mport "http://x/c.css";</style></svg>', '<p>x</p><svg><style></style></svg>'],
    ['<p>x</p><style>p { color: red }</style>', '<p>x</p><style>p { color: red }</style>'],
  ])('%s', (input, output) => expect(sanitizeArticleHtml(input)).toBe(output))
})

describe('imports taken out of style sheets', () => {
  it.each([
    ['@import url(a.css); p{}', ' p{}'],
    ['@IMPORT "a.css" screen;p{}', 'p{}'],
    ['@import url("a;b.css");p{}', 'p{}'],
    ['@import url(x)', ''],
    ['@\\69mport url(x);p{}', 'p{}'],
    ['@im\\70 ort url(x);p{}', 'p{}'],
    ['@media print{@import url(x);p{}}', '@media print{p{}}'],
    // An at-rule named with escapes goes whole, block and all.
    ['@m\\65 dia screen{body{display:none}}p{}', 'p{}'],
    // Text that only looks like an import stays, to the byte.
    ['p{content:"@import x;"}', 'p{content:"@import x;"}'],
    ['/* @import x; */p{}', '/* @import x; */p{}'],
    ['@charset "utf-8";@media (min-width: 1px){p{}}', '@charset "utf-8";@media (min-width: 1px){p{}}'],
    ['a[href="@import"]{}', 'a[href="@import"]{}'],
  ])('%s', (input, output) => expect(stripCssImports(input)).toBe(output))
})

describe('selectors as shown', () => {
  it.each([
    ['#app', ':where(#output) #app'],
    ['body', ':where(#output) body'],
    [':root', ':where(#output) :root'],
    ['p::before', ':where(#output) p::before'],
    ['#output', '#output'],
    ['#output p', '#output p'],
    ['#output > p', '#output > p'],
    ['.dark #output h1', '.dark #output h1'],
    ['#output:not(.x) p', '#output:not(.x) p'],
    // Neighbours of the article, and ids that only begin like its own, are outside it.
    ['#output ~ div', ':where(#output) #output ~ div'],
    ['#output + div', ':where(#output) #output + div'],
    ['#output-x p', ':where(#output) #output-x p'],
    ['#output\\31  p', ':where(#output) #output\\31  p'],
    ['*:has(#output)', ':where(#output) *:has(#output)'],
  ])('%s', (selector, shown) => {
    expect(confineSelector(selector)).toBe(shown)
    expect(startsAtArticle(shown) || shown.startsWith(':where(#output) ')).toBe(true)
  })

  it('give the theme\'s :root variables to the article, and nothing else of the page', () => {
    expect(confineSelector(':root', { rootToArticle: true })).toBe(':where(#output)')
    expect(confineSelector(':root #app', { rootToArticle: true })).toBe(':where(#output) :root #app')
  })
})

describe('style sheets as shown', () => {
  const holders: Element[] = []
  afterEach(() => holders.splice(0).forEach((h) => h.remove()))

  function shown(css: string): string[] {
    const holder = document.createElement('section')
    holder.innerHTML = `<p>x</p><style>${css}</style>`
    document.body.append(holder)
    holders.push(holder)
    confineStylesIn(holder)
    const sheet = holder.querySelector('style')!.sheet!
    const rules = (list: CSSRuleList): string[] =>
      Array.from(list).flatMap((r) => (r instanceof CSSMediaRule ? [`@media ${r.media.mediaText}`, ...rules(r.cssRules)] : [r.cssText.replace(/\s+/g, ' ')]))
    return rules(sheet.cssRules)
  }

  it.each([
    ['#app { display: none; }', [':where(#output) #app {display: none;}']],
    ['body { background: red; }', [':where(#output) body {background: red;}']],
    ['p, h1 > span { color: red; }', [':where(#output) p, :where(#output) h1 > span {color: red;}']],
    ['#output p { color: red; }', ['#output p {color: red;}']],
    ['div { position: fixed; inset: 0; z-index: 99999; }', [':where(#output) div {position: absolute; inset: 0; z-index: 99999;}']],
    ['div { position: sticky !important; }', [':where(#output) div {position: relative !important;}']],
    ['@media (max-width: 600px) { body { display: none; } }', ['@media (max-width: 600px)', ':where(#output) body {display: none;}']],
    // Fonts and animations have names of the whole page.
    ['@font-face { font-family: PingFang SC; src: url(x.woff); } @keyframes cq-spin { from { opacity: 0; } }', []],
  ])('%s', (css, rules) => expect(shown(css)).toEqual(rules))

  it('leave the text of the element as written (the article\'s markup and the WeChat copy read it)', () => {
    const holder = document.createElement('section')
    holder.innerHTML = '<style>#app { display: none; }</style>'
    document.body.append(holder)
    holders.push(holder)
    const style = holder.querySelector('style')!
    confineStyleSheet(style.sheet!)
    expect(style.textContent).toBe('#app { display: none; }')
    expect(holder.innerHTML).toBe('<style>#app { display: none; }</style>')
  })
})

describe('the theme sheet as shown', () => {
  const variables = { primaryColor: '#0F4C81', fontFamily: 'serif', fontSize: '16px' }
  afterEach(() => themeSheet.remove())

  const selectorsOf = (sheet: CSSStyleSheet): string[] =>
    Array.from(sheet.cssRules).flatMap((r) => ('selectorText' in r ? [(r as CSSStyleRule).selectorText] : 'cssRules' in r ? selectorsOf(r as unknown as CSSStyleSheet) : [`@${r.constructor.name}`]))

  it.each(BUILTIN_THEMES.map((t) => t.id))('%s keeps every rule, its :root variables given to the article', (id) => {
    applyThemeStyles({ themeName: id, mode: 'builtin', variables })
    const fresh = document.createElement('style')
    fresh.textContent = themeSheet.text()
    document.head.append(fresh)
    const expected = selectorsOf(fresh.sheet!).map((s) => (s === ':root' ? ':where(#output)' : s))
    fresh.remove()
    expect(selectorsOf(themeSheet.sheet()!)).toEqual(expected)
  })

  it('holds nothing of the writer\'s CSS that reaches the page, and its text keeps what the copy reads', () => {
    const customCSS = '@import url(http://127.0.0.1:9/css);\nbody { display: none; }\n:root #app { display: none; }\nh1 { color: red; }'
    applyThemeStyles({ themeName: 'w001', mode: 'custom', customCSS, variables })
    expect(themeSheet.text()).not.toContain('@import')
    expect(themeSheet.text()).toContain('#output h1 {')
    const outside = selectorsOf(themeSheet.sheet()!).flatMap((list) => splitSelectorList(list)).filter((s) => !startsAtArticle(s) && !s.startsWith(':where(#output)'))
    expect(outside).toEqual([])
  })
})
