import { describe, expect, it } from 'vitest'
import { renderMarkdown } from './markdown'
import { answerHtml } from '../features/assists/answerHtml'

// Model replies and the panels' answers are content: nothing in them submits, navigates, covers
// the page or styles it.
describe.each([
  ['conversation', renderMarkdown],
  ['panel answer', answerHtml],
])('%s', (_name, render) => {
  it.each([
    ['<form action="http://127.0.0.1:9/go"><button style="position:fixed;inset:0;opacity:0;z-index:2147483647">点</button></form>', '点'],
    ['<style>#app{display:none}</style>\n\n正文', '<p>正文</p>\n'],
    ['<div style="position:fixed;inset:0;z-index:99999">盖</div>', '<div>盖</div>'],
    // The page's own class names (a window-wide overlay of the page's style) and ids stay out.
    ['<div class="cq-theme-transition-wordmark is-visible" id="app">假对话框</div>', '<div>假对话框</div>'],
    ['<map name="m"><area shape="default" href="http://127.0.0.1:9/area"></map>', '<p></p>\n'],
    ['<dialog open>甲</dialog><label for="x">乙</label><select><option>丙</option></select><div popover="manual">丁</div>', '甲乙丙<div>丁</div>'],
    ['<p>x<input type="text" autofocus><textarea>y</textarea></p>', '<p>xy</p>'],
    // The marks of the page's own controls (the code block's copy button) stay the page's.
    ['<div data-copy-code="">复制</div>', '<div>复制</div>'],
  ])('%s', (input, output) => expect(render(input)).toBe(output))
})
