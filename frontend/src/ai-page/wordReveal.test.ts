import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import MessageText from './MessageText.vue'
import { revealWords } from './wordReveal'

const newWords = (html: string) => {
  const t = document.createElement('template')
  t.innerHTML = html
  return Array.from(t.content.querySelectorAll('.cq-word.is-new'), (s) => s.textContent)
}

describe('word reveal', () => {
  it('wraps the words of text, not of code, and marks only those after the ones already shown', () => {
    const html = '<p>今天天气很好 hello <a href="https://x">world</a></p><pre><code>const a = 1</code></pre>'
    const first = revealWords(html, 0)
    const all = newWords(first.html)
    expect(all.join('')).toBe('今天天气很好helloworld')
    expect(first.count).toBe(all.length)
    expect(first.html).toContain('<pre><code>const a = 1</code></pre>')
    expect(first.html).toContain('<a href="https://x"><span class="cq-word is-new">world</span></a>')
    const next = revealWords(`${html}<p>再见</p>`, first.count)
    expect(newWords(next.html)).toEqual(['再见'])
  })

  it('keeps markup that is not text unchanged and escapes nothing into markup', () => {
    const out = revealWords('<p>&lt;b&gt;粗&lt;/b&gt;</p>', 0)
    expect(out.html).not.toContain('<b>')
    const t = document.createElement('template')
    t.innerHTML = out.html
    expect(t.content.textContent).toBe('<b>粗</b>')
  })

  it('a streaming reply fades in its new words only; the finished reply is plain', async () => {
    const w = mount(MessageText, { props: { text: '第一句。', markdown: true, streaming: true } })
    const fading = () => w.findAll('.cq-word.is-new').map((s) => s.text()).join('')
    expect(fading()).toBe('第一句。')
    await w.setProps({ text: '第一句。第二句。' })
    expect(fading()).toBe('第二句。')
    await w.setProps({ streaming: false })
    expect(w.findAll('.cq-word')).toHaveLength(0)
    expect(w.text()).toBe('第一句。第二句。')
  })
})
