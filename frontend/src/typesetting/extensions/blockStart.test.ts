import { describe, expect, it } from 'vitest'
import { startWithinParagraph } from './blockStart'
import { createRenderer } from '../renderer'
import { renderMarkdown } from '../pipeline'

describe('block starts looked up within the current paragraph', () => {
  const start = startWithinParagraph(/^:::/m)
  it.each([
    ['a start inside the paragraph', 'text\n:::tip\nbody\n:::', 5],
    ['a start at the very beginning', ':::tip\nbody', 0],
    ['a start only after a blank line', 'text\n\n:::tip', undefined],
    ['a start after a line of spaces', 'text\n  \n:::tip', undefined],
    ['a start after a line holding a tab, which the paragraph runs past', 'text\n \t\n:::tip', 8],
    ['a start before a heading that ends the paragraph', 'text\n:::\n## head\nline\n:::tip', 5],
    ['a start only past a heading that ends the paragraph', 'text\n## head\nline\n:::tip', undefined],
    ['no blank line and no start', 'one\ntwo', undefined],
  ])('%s', (_name, src, expected) => {
    expect(start(src)).toBe(expected)
  })

  it('still lets a block interrupt a paragraph, in a long document', () => {
    const renderer = createRenderer()
    renderer.reset({ citeStatus: false, legend: 'alt' })
    const filler = '正文一段。\n\n'.repeat(2000)
    const { html } = renderMarkdown(`${filler}前一行\n$$\nx^2\n$$\n\n${filler}[TOC]`, renderer)
    expect(html).toContain('一行</p><section class="katex-block">')
    expect(html).not.toContain('$$')
    expect(html).not.toContain('[TOC]')
  })
})
