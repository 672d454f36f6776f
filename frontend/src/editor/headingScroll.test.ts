import { afterEach, expect, it } from 'vitest'
import { article } from '../services/article'
import { headingElements, headingFinder } from './headingScroll'

afterEach(() => {
  document.body.innerHTML = ''
})

it('finds a heading by its number, and by searching where the article took its id for something else', () => {
  document.body.innerHTML = `<div id="1">the page's own</div><div class="cq-preview"><section id="output">
    <h2 data-heading="true" id="0">a</h2><p id="2">a paragraph's own id</p><h3 data-heading="true" id="1">b</h3>
    <h2 data-heading="true" id="2">c</h2></section></div>`
  const scroller = document.querySelector<HTMLElement>('.cq-preview')!
  const output = document.getElementById('output')!
  article.attach(output)
  try {
    const find = headingFinder(scroller, null)
    expect([0, 1, 2, 3].map((i) => find(i)?.textContent ?? null)).toEqual(['a', 'b', 'c', null])
    expect([0, 1, 2].map((i) => find(i))).toEqual(headingElements(scroller, null))
    // Outside the preview there is nothing to find.
    expect(headingFinder(document.createElement('div'), null)(0)).toBeNull()
  } finally {
    article.detach(output)
  }
})
