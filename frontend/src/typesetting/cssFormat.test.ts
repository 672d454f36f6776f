import { describe, expect, it } from 'vitest'
import { formatCss } from './cssFormat'

describe('CSS formatter', () => {
  it.each([
    ['h1{color:red;margin:0}', 'h1{\n  color:red;\n  margin:0\n}'],
    ['@media (max-width: 600px){p{margin:0;}}', '@media (max-width: 600px){\n  p{\n    margin:0;\n  }\n}'],
    ['\n\n  a {  }\n\n\n b { x: y; }  ', 'a {\n}\nb {\n  x: y;\n}'],
    // A semicolon inside parentheses stays on its line.
    ['i{background:url(data:image/png;base64,AAA);}', 'i{\n  background:url(data:image/png;base64,AAA);\n}'],
    // Stray closing braces never indent below zero.
    ['}} p{a:b}', '}\n}\np{\n  a:b\n}'],
    // Quoted text is copied whole.
    ['q::before{content:"a;{b}";}', 'q::before{\n  content:"a;{b}";\n}'],
    ['', ''],
  ])('formats %j', (input, expected) => {
    expect(formatCss(input)).toBe(expected)
  })

  it('is stable on its own output', () => {
    const once = formatCss(':root{--c:#fff}.md-container{padding:0 8px;}h2 > strong{color:var(--md-primary-color)}')
    expect(formatCss(once)).toBe(once)
  })
})
