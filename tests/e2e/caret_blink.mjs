// Window check of the engine's caret blink: it stops while the editor (which draws its own caret)
// holds the focus and nothing is pressed, and a plain text field clicked afterwards blinks again.
// The engine's caret in the editor is made red for the check, without moving the focus, so its
// blinking shows on the screen. Nothing is pressed in between but the two clicks.

import { reloadToEditor } from './page_settled.mjs'
import { runPythonHelper } from './python_helper.mjs'

const elementId = (found) => found[Object.keys(found)[0]]

export async function caretBlinkChecks({ test, driver, binary, invoke, assert, eventually, env }) {
  await test('caret blink: the editor\'s hidden engine caret stops blinking when idle, a plain field clicked after blinks', async () => {
    // A window of its own: in the main window an earlier check's window or menu could take the clicks.
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    await eventually(async () => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.removeItem('MD__cq_last_file');")
    // Page coordinates to the screen's: the web view sits at the bottom of the window's content
    // area, under the menu bar.
    const origin = (await invoke('plugin:window|inner_position', {})).value
    const inner = (await invoke('plugin:window|inner_size', {})).value
    const view = (await invoke('plugin:webview|webview_size', {})).value
    const top = origin.y + inner.height - view.height
    // Whether the caret's surroundings change within 2.5 s (the engine blinks every 0.6 s).
    const blinks = async (rect) => {
      const r = await runPythonHelper(env, 'screen_changes.py', [origin.x + rect.x - 6, top + rect.y - 2, 14, rect.h + 4, '2.5'].map((n) => String(Math.round(n))))
      assert(r.status === 0, `screen_changes.py: ${r.out}`)
      return r.out.trim() === 'changed'
    }

    const line = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '[data-view="editor"] .cm-line' })
    await driver.request('POST', driver.s(`/element/${elementId(line)}/click`), {})
    await eventually(() => driver.execute(`return document.activeElement === document.querySelector('[data-view="editor"] .cm-content')`), 'the editor focused')
    const caret = await driver.execute(`for (const el of document.querySelectorAll('[data-view="editor"] .cm-content, [data-view="editor"] .cm-line')) el.style.setProperty('caret-color', 'red', 'important')
      // The engine's caret is where the editor draws its own.
      const r = document.querySelector('[data-view="editor"] .cm-cursor').getBoundingClientRect()
      return { x: r.left, y: r.top, h: r.height }`)
    assert(await blinks(caret), 'the engine caret blinks in the editor just after the click')
    // After the blink time-out (10 s) it stands still.
    await eventually(async () => !(await blinks(caret)), 'the engine caret to stop blinking', 60000, 100)

    await driver.execute(`const input = document.createElement('input')
      input.id = 'e2e-caret-field'
      input.style.cssText = 'position: fixed; left: 300px; top: 300px; width: 200px; height: 28px; z-index: 99999; font-size: 16px'
      document.body.appendChild(input)
      return true`)
    // A click of the mouse, which the shell sees before the engine does. In a full run an earlier
    // check's window or menu can take the first click; the window comes forward and is clicked again.
    await eventually(async () => {
      await invoke('plugin:window|set_focus', {})
      const click = await runPythonHelper(env, 'mouse_click.py', [String(origin.x + 400), String(top + 314)])
      assert(click.status === 0, `mouse_click.py: ${click.out}`)
      return eventually(() => driver.execute(`return document.activeElement?.id === 'e2e-caret-field'`), 'the click', 3000).then(() => true, () => false)
    }, 'the field focused', 60000)
    const fieldCaret = await driver.execute(`const r = document.getElementById('e2e-caret-field').getBoundingClientRect(); return { x: r.left + 3, y: r.top + 4, h: r.height - 8 }`)
    assert(await blinks(fieldCaret), 'the clicked field\'s caret blinks')
    await driver.execute(`document.getElementById('e2e-caret-field').remove()
      for (const el of document.querySelectorAll('[data-view="editor"] .cm-content, [data-view="editor"] .cm-line')) el.style.removeProperty('caret-color')
      return true`)
  })
  await driver.deleteSession().catch(() => {})
}
