import { afterEach, describe, expect, it } from 'vitest'
import { setMathTypesetter } from '../typesetting/extensions/math'
import { renderReply } from './markdown'

const dom = (html: string) => {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

afterEach(() => setMathTypesetter(undefined))

describe('code, formulas and diagrams in a reply', () => {
  it('shows code highlighted, with its language and a copy button, and nothing of it runs', () => {
    const { html } = renderReply('```ts\nconst a: number = 1 // one\n```\n\n```\n<script>alert(1)</script>\n```')
    const [ts, plain] = [...dom(html).querySelectorAll('.cq-code')]
    expect(ts!.querySelector('.cq-code__lang')!.textContent).toBe('ts')
    expect(ts!.querySelector('[data-copy-code]')!.textContent).toBe('复制')
    expect(ts!.querySelector('pre')!.textContent).toBe('const a: number = 1 // one')
    expect(ts!.querySelector('.hljs-keyword')?.textContent).toBe('const')
    expect(plain!.querySelector('.cq-code__lang')!.textContent).toBe('text')
    expect(plain!.querySelector('pre')!.textContent).toBe('<script>alert(1)</script>')
    expect(dom(html).querySelector('script')).toBeNull()
  })

  it('keeps formulas as TeX until the typesetter is there, then typesets them as the article does', async () => {
    const text = '行内 $a^2$ 与\n\n$$\n\\frac{1}{2}\n$$\n'
    const before = renderReply(text)
    expect(before.formulas).toBe(true)
    expect(dom(before.html).textContent).toContain('$a^2$')
    const { createMathTypesetter } = await import('../typesetting/extensions/mathTypesetter')
    setMathTypesetter(await createMathTypesetter())
    const after = dom(renderReply(text).html)
    expect(after.querySelectorAll('.cq-formula svg')).toHaveLength(2)
    expect(after.querySelector('.cq-formula.is-block svg')).not.toBeNull()
  })

  it('a formula cannot bring a link or a script', async () => {
    const { createMathTypesetter } = await import('../typesetting/extensions/mathTypesetter')
    setMathTypesetter(await createMathTypesetter())
    const out = dom(renderReply('$\\href{javascript:alert(1)}{x}$ $\\href{https://evil.test/}{y}$ $\\cssId{print-export-container}{z}$ $\\class{cq-preview}{w}$').html)
    expect(out.innerHTML).not.toContain('javascript:')
    expect(out.innerHTML).not.toContain('evil.test')
    expect(out.querySelector('script, [id], [href], .cq-preview')).toBeNull()
  })

  it('while a reply streams in, its code stays plain and its formulas TeX', () => {
    const reply = renderReply('```js\nconst a = 1\n```\n\n$a$', { complete: false })
    const out = dom(reply.html)
    expect([out.querySelector('.cq-code'), out.querySelector('.hljs-keyword'), out.textContent?.includes('$a$')]).toEqual([null, null, true])
    expect(reply.formulas).toBe(true)
  })

  it('leaves a Mermaid diagram as its source for the view to draw', () => {
    const reply = renderReply('```mermaid\ngraph TD; A-->B\n```')
    expect(reply.diagrams).toBe(true)
    const node = dom(reply.html).querySelector('.cq-reply-diagram.mermaid')!
    expect(node.textContent).toBe('graph TD; A-->B')
  })
})
