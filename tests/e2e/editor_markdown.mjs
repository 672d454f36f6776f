// Window check of the editor's Markdown support, which loads after the editor shows: fenced code
// is highlighted in its own language, and Enter continues a list.

import { reloadToEditor } from './page_settled.mjs'

const LINES = `return [...document.querySelectorAll('[data-view="editor"] .cm-line')].map((l) => [l.textContent, l.querySelectorAll('span').length])`

export async function editorMarkdownChecks({ test, driver, assertEq, eventually }) {
  await test('editor Markdown: fenced JavaScript is highlighted as JavaScript, and Enter continues a list', async () => {
    await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.removeItem('MD__cq_last_file');")
    await driver.execute(`const c = document.querySelector('[data-view="editor"] .cm-content'); c.focus(); document.execCommand('selectAll'); document.execCommand('delete'); return true`)
    const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '[data-view="editor"] .cm-content' })
    const type = (text) => driver.request('POST', driver.s(`/element/${found[Object.keys(found)[0]]}/value`), { text })
    await type('```js\uE007const a = 1\uE007```\uE007\uE007')
    // Its keyword, name and number each in a span of their own.
    await eventually(async () => (await driver.execute(LINES)).some(([text, spans]) => text === 'const a = 1' && spans >= 3), 'the code highlighted')
    await type('- one\uE007two')
    const lines = await eventually(async () => {
      const now = (await driver.execute(LINES)).map(([text]) => text)
      return now.at(-1)?.endsWith('two') ? now : null
    }, 'the second item typed')
    assertEq(lines.slice(-2), ['- one', '- two'], 'the list lines')
  })
}
