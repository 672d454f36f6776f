// End-to-end checks of the editor's menu actions in the real window: a click on the menu bar's
// "加粗" wraps the selection, and a theme item changes the preview's theme.

import { runPythonHelper } from './python_helper.mjs'
import { reloadToEditor } from './page_settled.mjs'

function clickMenu(env, id, label) {
  return runPythonHelper(env, 'menu_click.py', [id, label])
}

export async function editorActionChecks({ test, driver, binary, assert, assertEq, eventually, env }) {
  let started = false
  await test('the editor page opens with its Markdown editor', async () => {
    // A window of its own, so the menu's clicks act on a page nothing else has changed.
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    // A fresh editor: not the file the previous window left open (the start reopens it).
    await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.removeItem('MD__cq_last_file'); addEventListener('pagehide', () => localStorage.removeItem('MD__cq_last_file'));")
  })

  if (!started) return

  await test('the menu bar\'s "加粗" wraps the selection in "**"', async () => {
    // Text typed into the editor as the browser's input, then all of it selected.
    await eventually(async () => {
      return driver.execute(`
        const content = document.querySelector('[data-view="editor"] .cm-content')
        content.focus()
        document.execCommand('selectAll')
        document.execCommand('insertText', false, 'word')
        return content.textContent === 'word'`)
    }, 'the typed text')
    await driver.execute(`
      const content = document.querySelector('[data-view="editor"] .cm-content')
      content.focus()
      document.execCommand('selectAll')
      return true`)
    await new Promise((r) => setTimeout(r, 500))
    const click = await clickMenu(env, 'format_bold', '加粗')
    assertEq(click.status, 0, `menu click: ${click.out}`)
    const text = await eventually(async () => {
      const t = await driver.execute("return document.querySelector('[data-view=\"editor\"] .cm-content').textContent")
      return t !== 'word' ? t : null
    }, 'the bold text')
    assertEq(text, '**word**', 'editor text')
  })

  await test('a theme item of the menu bar changes the preview\'s theme', async () => {
    const before = await driver.execute("return document.getElementById('md-theme')?.textContent ?? ''")
    const click = await clickMenu(env, 'theme_w007', '蓝鸢尾')
    assertEq(click.status, 0, `menu click: ${click.out}`)
    const after = await eventually(async () => {
      const css = await driver.execute("return document.getElementById('md-theme')?.textContent ?? ''")
      return css && css !== before ? css : null
    }, 'the new theme styles')
    assert(after.length > 0, 'theme styles present')
    const stored = await driver.execute(
      "return Object.keys(localStorage).filter((k) => /__theme$/.test(k)).map((k) => localStorage.getItem(k))",
    )
    assert(stored.some((v) => String(v).includes('w007')), `stored theme: ${JSON.stringify(stored)}`)
  })

  await driver.deleteSession()
}
