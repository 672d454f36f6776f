import { describe, expect, it } from 'vitest'
import { composeThemeCss, foldCalc, primaryRgb, scopeThemeCss, type ThemeVariables } from './themeCss'
import { builtinThemeCss } from './themes'

const variables: ThemeVariables = {
  primaryColor: '#0F4C81',
  fontFamily: 'serif',
  fontSize: '16px',
  paragraphLineHeight: '1.6',
  paragraphLetterSpacing: '0px',
  unorderedListStyle: 'disc',
  headingAlign: '',
}

/** Every selector of the top-level rules (at-rules looked into). */
function selectorsOf(css: string): string[] {
  const found: string[] = []
  const walk = (text: string) => {
    let depth = 0
    let prelude = ''
    let body = ''
    for (const ch of text) {
      if (ch === '{') {
        if (depth === 0) body = ''
        else body += ch
        depth++
      } else if (ch === '}') {
        depth--
        if (depth === 0) {
          const head = prelude.trim()
          if (head.startsWith('@')) {
            if (!/keyframes/i.test(head) && body.includes('{')) walk(body)
          } else found.push(...head.split(/,\s*\n/).map((s) => s.trim()))
          prelude = ''
        } else body += ch
      } else if (depth === 0) prelude += ch
      else body += ch
    }
  }
  walk(css.replace(/\/\*[\s\S]*?\*\//g, ''))
  return found
}

describe('scoping', () => {
  it.each([
    { css: 'h2 { color: red; }', selectors: ['#output h2'] },
    { css: '.dark h2 { color: red; }', selectors: ['.dark #output h2'] },
    { css: ':root { --x: 1; }', selectors: [':root'] },
    // A rule below the root applies under the scope too: a theme cannot reach the page around it.
    { css: ':root body, :root * { display: none; }', selectors: [':root #output body', ':root #output *'] },
    { css: ':root.dark h2 { x: 1 }', selectors: [':root.dark #output h2'] },
    { css: ':root > body p { x: 1 }', selectors: [':root #output body p'] },
    { css: ':root:not(.a) { --x: 1 }', selectors: [':root:not(.a)'] },
    { css: ':root #output h2 { x: 1 }', selectors: [':root #output h2'] },
    { css: '#output p { x: 1 }', selectors: ['#output p'] },
    { css: 'h1, h2:not(.a, .b) > em { x: 1 }', selectors: ['#output h1', '#output h2:not(.a, .b) > em'] },
    { css: 'blockquote_note > p { x: 1 }', selectors: ['#output .markdown-alert-note > p'] },
    { css: 'blockquote_title_tip, codespan:hover { x: 1 }', selectors: ['#output .alert-title-tip', '#output .code-inline:hover'] },
    { css: '/* a, b { } */ p { x: 1 }', selectors: ['#output p'] },
  ])('$css', ({ css, selectors }) => {
    expect(selectorsOf(scopeThemeCss(css))).toEqual(selectors)
  })

  it('scopes inside media blocks and leaves keyframes alone', () => {
    const css = scopeThemeCss('@media (max-width: 600px) { h1 { x: 1 } }\n@keyframes spin { from { a: 1 } to { a: 2 } }')
    expect(css).toContain('#output h1 {')
    expect(css).toMatch(/@keyframes spin \{ from \{ a: 1 \} to \{ a: 2 \} \}/)
  })

  it('copies the text from an unbalanced rule on unchanged', () => {
    expect(scopeThemeCss('p { a: 1 }\nh1 { b: 2', '#s')).toBe('#s p { a: 1 }\n\nh1 { b: 2')
  })

  it('keeps braces inside strings', () => {
    expect(scopeThemeCss('h2::before { content: "}{"; }')).toBe('#output h2::before { content: "}{"; }\n')
  })
})

describe('calc folding and colours', () => {
  it.each([
    ['calc(10px + 5px)', '15px'],
    ['calc(1.5em - 0.25em)', '1.25em'],
    ['calc(-2 + 0.333333333)', '-1.666667'],
    ['calc(1em + 2px)', 'calc(1em + 2px)'],
    ['calc(var(--a) + 2px)', 'calc(var(--a) + 2px)'],
    ['calc(10px * 2)', 'calc(10px * 2)'],
  ])('%s → %s', (input, output) => {
    expect(foldCalc(`a { b: ${input}; }`)).toBe(`a { b: ${output}; }`)
  })

  it.each([
    ['#00f', '0, 0, 255'],
    ['#0F4C81', '15, 76, 129'],
    ['#0F4C81CC', '15, 76, 129'],
    ['rgba(10.6, 20, 30, .5)', '11, 20, 30'],
    ['rgb(1,2,3)', '1, 2, 3'],
    ['rebeccapurple', null],
    ['hsl(1, 2%, 3%)', null],
  ])('%s gives %s', (color, rgb) => {
    expect(primaryRgb(color)).toBe(rgb)
  })
})

describe('composition', () => {
  it('puts every rule under the article scope', () => {
    for (const themeName of ['w001', 'w005', 'w016']) {
      const css = composeThemeCss({ themeName, mode: 'builtin', variables, customCSS: 'h2 { x: 1 }' })
      for (const selector of selectorsOf(css)) {
        expect(selector, `${themeName}: ${selector}`).toMatch(/^(#output(?![\w-])|\.dark #output(?![\w-])|:root$)/)
      }
    }
  })

  it('injects w001 once when it is the chosen theme, and only the custom CSS in custom mode', () => {
    const marker = builtinThemeCss('w001')!.match(/border-bottom: 2px solid var\(--md-primary-color\)/)![0]
    const count = (css: string) => css.split(marker).length - 1
    expect(count(composeThemeCss({ themeName: 'w001', mode: 'builtin', variables }))).toBe(1)
    expect(count(composeThemeCss({ themeName: 'w999', mode: 'builtin', variables }))).toBe(1)
    const custom = composeThemeCss({ themeName: 'w001', mode: 'custom', customCSS: '  \n', variables })
    expect(count(custom)).toBe(0)
    expect(selectorsOf(custom)).toEqual([
      ':root',
      '#output', '#output section', '#output container', '#output .container', '#output .md-container',
      '#output section > :first-child',
      '#output p', '#output li',
      '#output ul',
      '#output', '#output section', '#output container', '#output .md-container', '#output .container',
      '#output', '.dark #output',
    ])
  })

  it('adds the settings blocks', () => {
    const css = composeThemeCss({
      themeName: 'w001',
      mode: 'custom',
      customCSS: '',
      variables: { ...variables, isUseIndent: true, isUseJustify: true, headingAlign: 'center', unorderedListStyle: 'square' },
    })
    expect(css).toContain('#output p {\n  text-indent: 2em;\n  text-align: justify;\n}')
    expect(css).toContain('#output ul {\n  list-style-type: square;\n}')
    expect(css).toContain(
      '#output h1,\n#output h2,\n#output h3 {\n  text-align: center !important;\n  margin-left: auto !important;\n  margin-right: auto !important;\n}',
    )
    expect(css).toContain('--md-primary-rgb: 15, 76, 129;')
    expect(css.startsWith(':root {\n  /* 动态配置变量 */\n  --md-primary-color: #0F4C81;')).toBe(true)
  })
})
