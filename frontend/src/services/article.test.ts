import { afterEach, expect, it } from 'vitest'
import { article } from './article'
import { themeSheet } from './themeSheet'

afterEach(() => {
  document.body.innerHTML = ''
  themeSheet.remove()
})

function section(html: string): HTMLElement {
  const element = document.createElement('section')
  element.innerHTML = html
  document.body.innerHTML = '<div class="preview"></div>'
  document.querySelector('.preview')!.append(element)
  return element
}

it('follows the element the preview shows; letting go of an old one keeps the newer', () => {
  const live = section('<p>live</p>')
  article.attach(live)
  expect([article.html(), article.previewBox()?.className]).toEqual(['<p>live</p>', 'preview'])
  const full = section('<p>full</p>')
  article.attach(full)
  article.detach(live)
  expect(article.html()).toBe('<p>full</p>')
  article.detach(full)
  expect([article.element(), article.html()]).toEqual([null, ''])
})

it('answers nothing for an element that left the page', () => {
  const gone = section('<p>x</p>')
  article.attach(gone)
  gone.remove()
  expect([article.element(), article.previewBox()]).toEqual([null, null])
  article.detach(gone)
})

it('keeps one theme stylesheet, written again after something removed it', () => {
  themeSheet.write('#output h1 { color: red; }')
  themeSheet.write('#output h1 { color: blue; }')
  expect(document.querySelectorAll('head style')).toHaveLength(1)
  expect(themeSheet.text()).toBe('#output h1 { color: blue; }')
  document.head.innerHTML = ''
  expect([themeSheet.isWritten(), themeSheet.text()]).toEqual([false, ''])
  themeSheet.write('p { margin: 0; }')
  expect([document.querySelectorAll('head style').length, themeSheet.text()]).toEqual([1, 'p { margin: 0; }'])
})
