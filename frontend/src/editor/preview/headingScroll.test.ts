import { afterEach, describe, expect, it } from 'vitest'
import { article } from '../../services/article'
import { createEditorState } from '../codemirror/editorSetup'
import { headingElements, headingFinder, headingStarts } from './headingScroll'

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

describe("the editor's headings, numbered as the preview numbers them", () => {
  const starts = (text: string) => headingStarts(createEditorState(text, false, { onDocChanged() {}, onBlur() {}, openFind() {}, formatDocument() {} })).map((at) => text.slice(at).split('\n')[0])
  it.each([
    ['ATX headings of every level', '# 一\n\n正文\n\n## 二\n\n###### 六\n', ['# 一', '## 二', '###### 六']],
    ['setext headings', '标题\n===\n\n副标题\n---\n', ['标题', '副标题']],
    ['not in fenced code, not without the blank', '```\n# 注释\n```\n\n#标签\n\n## 真\n', ['## 真']],
    ['in a block quote and a list', '> ## 引\n\n- # 列\n', ['## 引', '# 列']],
    ['not in the front matter', '---\ntitle: 文\n# 注释\n---\n\n# 文\n', ['# 文']],
    ['a thematic break under text in the body is a heading', '# 一\n\n段\n---\n', ['# 一', '段']],
  ])('%s', (_, text, expected) => {
    expect(starts(text)).toEqual(expected)
  })
})
