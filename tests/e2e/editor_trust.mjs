// End-to-end checks that the editor keeps the writer's text, in the real window with a folder of
// Chinese articles: switching files, undo, formatting, resetting, files changed by other programs,
// every auto-save, closing and quitting. Each check does what a writer does: clicks in the tree
// and the editor, real keys, the window's own close and quit keys.

import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { runPythonHelper } from './python_helper.mjs'
import { reloadedPageSettled } from './page_settled.mjs'

const here = path.dirname(new URL(import.meta.url).pathname)
const CTRL = '\uE009'
const LAST_FILE = 'cq_last_file'
const ESCAPE = '\uE00C'

const helper = runPythonHelper

export async function editorTrustChecks({ test, driver, binary, assert, assertEq, eventually, env }) {
  const project = path.join(env.HOME, '风筝文集')
  fs.mkdirSync(project, { recursive: true })
  const kite = path.join(project, '风筝.md')
  const swallow = path.join(project, '燕子.md')
  const KITE = '# 风筝\n\n春天到了，孩子们在田野里放风筝。\n\n## 小标题\n\n风筝飞得很高。\n'
  const SWALLOW = '# 燕子\n\n燕子从南方飞回来了。\n'
  fs.writeFileSync(kite, KITE)
  fs.writeFileSync(swallow, SWALLOW)
  // Written on Windows: its lines end in "\r\n".
  const returns = path.join(project, '回车.md')
  const RETURNS = '# 回车\r\n\r\n第一行。\r\n第二行。\r\n'
  fs.writeFileSync(returns, RETURNS)
  const onDisk = (file) => fs.readFileSync(file, 'utf8')

  const appIdentifier = JSON.parse(fs.readFileSync(path.join(here, '../../config/app.json.in'), 'utf8')).identifier
  const appRunning = () => {
    const r = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', appIdentifier], { env, encoding: 'utf8', timeout: 30000 })
    return r.stdout.includes('true')
  }
  const appEnded = (what) => eventually(async () => !appRunning(), what, 90000)

  const js = (script, args) => driver.execute(script, args)
  const click = (css) => driver.clickWhenFree(css)
  // The page's own stores, reachable under automation only.
  const store = (id) => `window.__CALDORA_AUTOMATION__.pinia._s.get('${id}')`
  // Without the handle (an older build) the editor's lines are read from the page.
  const editorText = () => js(`const a = window.__CALDORA_AUTOMATION__
    if (a && a.pinia) return ${store('editor')}.getContent()
    if (document.querySelector('.cm-content .cm-placeholder')) return ''
    return Array.from(document.querySelectorAll('.cm-content .cm-line')).map((l) => l.textContent).join('\\n')`)
  const selectedText = () => js(`const a = window.__CALDORA_AUTOMATION__
    return a && a.pinia ? ${store('editor')}.getSelection() : getSelection().toString()`)
  const treeRow = (file) => `[data-testid="folder-tree"] [data-path="${file}"]`
  const dirty = () => js('return !!document.querySelector("[data-testid=unsaved-mark]")')
  const chord = (modifiers, key) =>
    driver.actions([{
      type: 'key',
      id: 'keyboard',
      actions: [
        ...modifiers.map((m) => ({ type: 'keyDown', value: m })),
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        ...modifiers.reverse().map((m) => ({ type: 'keyUp', value: m })),
      ],
    }])
  const typeKeys = (text) =>
    driver.actions([{ type: 'key', id: 'keyboard', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }])
  // The window's own keys (accelerators of the menu bar) go through the X display, as typed.
  const windowKeys = async (keys, at = null) => {
    const pos = at ?? (await windowPlace())
    const r = await helper(env, 'key_press.py', [keys, String(pos[0] + Math.floor(pos[2] / 2)), String(pos[1] + Math.floor(pos[3] / 2))])
    assertEq(r.status, 0, `key helper: ${r.out}`)
  }
  const windowPlace = () => js('return [window.screenX, window.screenY, window.outerWidth, window.outerHeight]')
  const openFromTree = async (file, text) => {
    await click(treeRow(file))
    await eventually(async () => (await editorText()) === text, `${path.basename(file)} in the editor`)
  }
  // Puts the caret after the given text in the editor, as a click there would.
  const caretAfter = async (text) => {
    await click('.cm-content')
    const ok = await js(`
      const content = document.querySelector('.cm-content')
      const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(arguments[0])
        if (at < 0) continue
        const range = document.createRange()
        range.setStart(node, at + arguments[0].length)
        range.collapse(true)
        getSelection().removeAllRanges()
        getSelection().addRange(range)
        return true
      }
      return false`, [text])
    assert(ok, `"${text}" shown in the editor`)
  }
  const selectText = async (text) => {
    await click('.cm-content')
    const ok = await js(`
      const content = document.querySelector('.cm-content')
      const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(arguments[0])
        if (at < 0) continue
        const range = document.createRange()
        range.setStart(node, at)
        range.setEnd(node, at + arguments[0].length)
        getSelection().removeAllRanges()
        getSelection().addRange(range)
        return true
      }
      return false`, [text])
    assert(ok, `"${text}" shown in the editor`)
    await eventually(async () => (await selectedText()) === text, `"${text}" selected`)
  }
  const windowTitle = async () => {
    const r = await driver.executeAsync(`const done = arguments[0]
      window.__CALDORA_IPC__.invoke('plugin:window|title', {}).then(done, (e) => done('error: ' + e))`)
    return r
  }
  const startSession = async (setup = '') => {
    await eventually(async () => !appRunning(), 'the previous application instance to end', 90000)
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    // The start-up of a writer who has been here before: onboarding done, this folder open, and
    // no file left open by an earlier window (forgotten again as the old page goes, whatever its
    // own start-up still does).
    await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);
      localStorage.removeItem('MD__${LAST_FILE}'); ${setup}
      addEventListener('pagehide', () => {
        localStorage.setItem('cq_workspace_root', arguments[0])
        localStorage.removeItem('MD__${LAST_FILE}')
      })
      window.__e2eOldPage = true; location.reload(); return true`, [project])
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    // Where the start landed (the first view shown); the checks go on from the editor, reached
    // the way a writer does, through the AI page's way back to the editor.
    const landed = await eventually(async () => js(`
      return document.querySelector('#app [data-view="agent"] .cq-creation-page__to-editor') ? 'agent'
        : document.querySelector('[data-view="editor"] .cm-content') ? 'editor' : null`), 'the first view', 90000)
    await eventually(async () => js(`
      if (document.querySelector('[data-view="editor"] .cm-content')) return true
      document.querySelector('.cq-creation-page__to-editor')?.click()
      return false`), 'the editor', 90000)
    await eventually(async () => js('return !!document.querySelector("[data-view=\\"editor\\"] .cm-content")'), 'the editor', 90000)
    await eventually(async () => js('return document.querySelector(arguments[0]) !== null', [treeRow(kite)]), 'the folder listing')
    return landed
  }
  const reloadPage = async () => {
    await js('window.__e2eOldPage = true; location.reload(); return true')
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    await eventually(async () => js(`
      if (document.querySelector('[data-view="editor"] .cm-content')) return true
      document.querySelector('.cq-creation-page__to-editor')?.click()
      return false`), 'the editor', 90000)
  }

  // A check that failed may leave the articles changed on disk; the next one starts from the
  // originals again. They are written between two reloads: the first one's page leaves nothing
  // unsaved that could be written over them, the second reads them afresh.
  const ensureArticles = async () => {
    if (onDisk(kite) === KITE && onDisk(swallow) === SWALLOW) return
    await reloadPage()
    fs.writeFileSync(kite, KITE)
    fs.writeFileSync(swallow, SWALLOW)
    await reloadPage()
    await eventually(async () => js('return document.querySelector(arguments[0]) !== null', [treeRow(kite)]), 'the folder listing')
  }

  let started = false
  await test('every start lands on the AI page; the editor it hands over to has the last folder and file reopened and named in the title', async () => {
    started = true
    const landed = await startSession()
    assertEq(landed, 'agent', 'where the start landed')
    await eventually(async () => (await windowTitle()) === 'Caldora', 'the application\'s name as the window title')
    await openFromTree(kite, KITE)
    await eventually(async () => (await windowTitle()) === '风筝.md - Caldora', 'the document in the window title')
    await reloadPage()
    await eventually(async () => (await editorText()) === KITE, 'the last file reopened')
    await eventually(async () => (await windowTitle()) === '风筝.md - Caldora', 'the reopened document in the window title')
  })
  if (!started) return

  await test('switching files after clicking into the editor never writes one file\'s text into the other', async () => {
    await openFromTree(kite, KITE)
    for (let round = 0; round < 3; round++) {
      for (const [from, to, text] of [[kite, swallow, SWALLOW], [swallow, kite, KITE]]) {
        void from
        // Click into the editor without typing, pause as a writer does, then click the other file.
        const content = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cm-content' })
        await driver.actions([{
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: content, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
            { type: 'pause', duration: 1000 },
          ],
        }])
        await openFromTree(to, text)
        assertEq([onDisk(kite), onDisk(swallow)], [KITE, SWALLOW], `files on disk after switching to ${path.basename(to)} (round ${round + 1})`)
        assertEq(await dirty(), false, 'a freshly opened file is unedited')
      }
    }
    // The same after a right-click into the editor closed with Escape.
    await click('.cm-content')
    const content = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cm-content' })
    await driver.actions([{
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: content, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }],
    }])
    await eventually(async () => js('return !!document.querySelector("[data-testid=editor-context-menu]")'), 'the right-click menu')
    await chord([], ESCAPE)
    await openFromTree(swallow, SWALLOW)
    assertEq([onDisk(kite), onDisk(swallow)], [KITE, SWALLOW], 'files on disk after the right-click')
  })

  await test('undo stays inside the open file', async () => {
    await ensureArticles()
    await openFromTree(kite, KITE)
    await openFromTree(swallow, SWALLOW)
    await caretAfter('飞回来了。')
    await chord([CTRL], 'z')
    await chord([CTRL], 'z')
    await chord([CTRL], 's')
    await eventually(async () => js('return document.body.innerText.includes("已保存")'), 'the save')
    assertEq(await editorText(), SWALLOW, 'editor text after two undos')
    assertEq(await dirty(), false, 'edited mark')
    assertEq([onDisk(kite), onDisk(swallow)], [KITE, SWALLOW], 'files on disk')
  })

  await test('a file with Windows line breaks reads as its lines, in the editor and the preview, through a switch and a save', async () => {
    await ensureArticles()
    const lines = RETURNS.replaceAll('\r\n', '\n')
    await openFromTree(returns, lines)
    await eventually(async () => js('return document.querySelector("#output")?.textContent.includes("第二行。") ?? false'), 'the lines in the preview')
    await openFromTree(kite, KITE)
    await openFromTree(returns, lines)
    await caretAfter('第二行。')
    await typeKeys(' added')
    const edited = lines.replace('第二行。', '第二行。 added')
    await eventually(async () => (await editorText()) === edited, 'the typing in the editor').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await editorText())}, focus ${await js('return document.activeElement?.className')}`)
    })
    await chord([CTRL], 's')
    await eventually(async () => onDisk(returns).replaceAll('\r\n', '\n') === edited, 'the edited file on disk')
    assert(!/\r(?!\n)/.test(onDisk(returns)), `no lone carriage return on disk: ${JSON.stringify(onDisk(returns))}`)
    await eventually(async () => js('return document.querySelector("#output")?.textContent.includes("第二行。 added") ?? false'), 'the typing in the preview')
    assertEq(onDisk(kite), KITE, 'the other file on disk')
  })

  await test('bold then italic on a selection gives bold italic, and Ctrl+2 on an H2 makes a paragraph', async () => {
    await ensureArticles()
    await openFromTree(kite, KITE)
    await selectText('风筝飞')
    await chord([CTRL], 'b')
    await eventually(async () => (await editorText()).includes('**风筝飞**'), 'the bold text')
    await chord([CTRL], 'i')
    await eventually(async () => (await editorText()).includes('***风筝飞***得很高'), 'the bold italic text')
    assertEq(await selectedText(), '风筝飞', 'the formatted text stays selected')
    await caretAfter('小标题')
    await chord([CTRL], '2')
    await eventually(async () => (await editorText()).includes('\n\n小标题\n\n'), 'the heading turned into a paragraph')
    await chord([CTRL], 'z')
    await chord([CTRL], 'z')
    await chord([CTRL], 'z')
    await eventually(async () => (await editorText()) === KITE, 'the article back after undo')
  })

  await test('重置文档 asks first, and a confirmed reset is one undoable change', async () => {
    await ensureArticles()
    await openFromTree(kite, KITE)
    const rightClick = async () => {
      const content = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cm-content' })
      await driver.actions([{
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: content, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }],
      }])
      await eventually(async () => js('return !!document.querySelector("[data-testid=editor-context-menu]")'), 'the right-click menu')
    }
    const menuItem = (label) =>
      js('return Array.from(document.querySelectorAll("[data-testid=editor-context-menu] button")).find((b) => b.textContent.trim() === arguments[0])?.click() ?? null', [label])
    const dialogButton = (label) =>
      js('const b = Array.from(document.querySelectorAll(".cq-dialog button")).find((b) => b.textContent.trim() === arguments[0]); if (b) b.click(); return !!b', [label])
    await rightClick()
    await menuItem('重置文档')
    await eventually(async () => js('return document.querySelector(".cq-dialog")?.textContent.includes("提示") ?? false'), 'the question')
    assertEq(await editorText(), KITE, 'nothing replaced before the answer')
    assert(await dialogButton('取消'), 'cancel button')
    await eventually(async () => js('return !document.querySelector(".cq-dialog")'), 'the question to close')
    assertEq(await editorText(), KITE, 'text after cancelling')
    await rightClick()
    await menuItem('重置文档')
    await eventually(async () => dialogButton('确认'), 'the confirm button')
    await eventually(async () => (await editorText()) !== KITE, 'the sample document')
    assertEq(onDisk(kite), KITE, 'nothing written by the reset itself')
    await caretAfter('')
    await chord([CTRL], 'z')
    await eventually(async () => (await editorText()) === KITE, 'the article back after one undo')
  })

  await test('a file changed by another program is shown, or the writer is asked; it is never overwritten silently', async () => {
    await ensureArticles()
    await openFromTree(kite, KITE)
    // Another program (here the core's own file command) changes the unedited open file.
    const NEWER = KITE + '\n另一个程序添加的段落。\n'
    const written = await driver.executeAsync(`const done = arguments[1]
      window.__CALDORA_IPC__.invoke('workspace_write_file', { relativePath: '风筝.md', content: arguments[0], overwrite: true }).then(() => done('ok'), (e) => done(String(e)))`, [NEWER])
    assertEq(written, 'ok', 'the core\'s write')
    await eventually(async () => (await editorText()) === NEWER, 'the newer text in the editor')
    assertEq(await dirty(), false, 'the reloaded file is unedited')

    // An edit, then another program writes the file: leaving the editor does not overwrite it ...
    await caretAfter('另一个程序添加的段落。')
    await typeKeys(' mine')
    const THEIRS = '# 风筝\n\n外部编辑器里改写的版本。\n'
    fs.writeFileSync(kite, THEIRS)
    await click('#output')
    await eventually(async () => js('return document.body.innerText.includes("已被其他程序修改")'), 'the warning')
    assertEq(onDisk(kite), THEIRS, 'the other program\'s file after leaving the editor')
    // ... and Ctrl+S asks which version to keep.
    await caretAfter(' mine')
    await chord([CTRL], 's')
    await eventually(async () => js('return document.querySelector("[data-testid=question]")?.textContent.includes("文件已被其他程序修改") ?? !!document.querySelector(".cq-dialog")'), 'the question')
    assertEq(onDisk(kite), THEIRS, 'the other program\'s file while asking')
    await js('Array.from(document.querySelectorAll(".cq-dialog button")).find((b) => b.textContent.trim() === "保留编辑器中的内容").click(); return true')
    await eventually(async () => onDisk(kite) === NEWER.replace('段落。\n', '段落。 mine\n'), 'the writer\'s chosen text on disk')
  })

  await test('every auto-save writes the open file: editor blur, window blur, hidden page, page unload', async () => {
    await ensureArticles()
    await openFromTree(swallow, SWALLOW)
    let expected = SWALLOW
    const edit = async (word) => {
      await caretAfter(expected.trimEnd().split('\n').pop())
      await typeKeys(word)
      expected = expected.trimEnd() + word + '\n'
      await eventually(async () => (await editorText()) === expected, `"${word}" typed`)
    }
    // The writer comes back to the window: it has the keyboard again.
    const backInTheWindow = () =>
      eventually(async () => {
        await driver.executeAsync(`const done = arguments[0]; window.__CALDORA_IPC__.invoke('plugin:window|set_focus', {}).then(done, done)`)
        return js('return document.hasFocus()')
      }, 'the window to have the focus again')
    // Editor blur: a click on the preview.
    await edit(' blur')
    await click('#output')
    await eventually(async () => onDisk(swallow) === expected, 'the save on leaving the editor')
    // Window blur: another window takes the focus.
    await edit(' window')
    const label = 'editor-' + Date.now()
    const opened = await driver.executeAsync(`const done = arguments[1]
      window.__CALDORA_IPC__.invoke('plugin:webview|create_webview_window', { options: { label: arguments[0], url: '/?newFile=true&sid=' + arguments[0], width: 400, height: 300 } })
        .then(() => done('ok'), (e) => done(String(e)))`, [label])
    assertEq(opened, 'ok', 'second window')
    await eventually(async () => onDisk(swallow) === expected, 'the save when the window lost the focus')
    await driver.executeAsync(`const done = arguments[1]; window.__CALDORA_IPC__.invoke('plugin:window|destroy', { label: arguments[0] }).then(done, done)`, [label])
    await backInTheWindow()
    // Hidden page: the window is hidden (to the tray) and shown again.
    await edit(' hidden')
    await driver.executeAsync(`const done = arguments[0]; window.__CALDORA_IPC__.invoke('plugin:window|hide', {}).then(done, done)`)
    await eventually(async () => onDisk(swallow) === expected, 'the save when the page was hidden')
    await driver.executeAsync(`const done = arguments[0]; window.__CALDORA_IPC__.invoke('plugin:window|show', {}).then(done, done)`)
    await backInTheWindow()
    // Page unload: a reload right after typing.
    await edit(' reload')
    await reloadPage()
    await eventually(async () => onDisk(swallow) === expected, 'the save when the page went away')
    await eventually(async () => (await editorText()) === expected, 'the saved text after the reload')
  })

  await test('the close key saves the open file first, then the window closes', async () => {
    await openFromTree(swallow, onDisk(swallow))
    const expected = onDisk(swallow).trimEnd() + ' closing\n'
    await caretAfter(onDisk(swallow).trimEnd().split('\n').pop())
    await typeKeys(' closing')
    await eventually(async () => (await editorText()) === expected, 'the typed text')
    await windowKeys('Control_L+w')
    await appEnded('the window to close and the application to end')
    assertEq(onDisk(swallow), expected, 'the file after closing')
  })
  await driver.deleteSession()

  // A new document that was never saved: closing and quitting ask, and 取消 keeps everything.
  await test('closing or quitting with a new, unsaved document asks first; 取消 keeps the window', async () => {
    await startSession()
    assertEq(await editorText(), '', 'a new, empty document')
    await click('.cm-content')
    await typeKeys('draft')
    await eventually(async () => (await editorText()) === 'draft', 'the typed draft')
    const question = () => js('return document.querySelector("[data-testid=question]")?.textContent ?? document.querySelector(".cq-dialog")?.textContent ?? null')
    // Clicked just after the answer to the script: a click that ends the application ends its page too.
    const answer = (label) => js('const b = Array.from(document.querySelectorAll(".cq-dialog button")).find((b) => b.textContent.trim() === arguments[0]); if (b) setTimeout(() => b.click(), 50); return !!b', [label])
    await windowKeys('Control_L+w')
    await eventually(async () => ((await question()) ?? '').includes('当前内容尚未保存为文件'), 'the close question')
    assert(await answer('取消'), 'cancel button')
    await eventually(async () => (await question()) === null, 'the question to close')
    assert(appRunning(), 'the application still runs')
    assertEq(await editorText(), 'draft', 'the draft kept')
    // Asked again, as often as the writer closes.
    await windowKeys('Control_L+q')
    await eventually(async () => ((await question()) ?? '').includes('当前内容尚未保存为文件'), 'the quit question')
    assert(await answer('取消'), 'cancel button')
    await eventually(async () => (await question()) === null, 'the question to close')
    assert(appRunning(), 'the application still runs after cancelling the quit')
    await windowKeys('Control_L+q')
    await eventually(async () => answer('仍要关闭'), 'the quit question again')
    await appEnded('the application to end')
  })
  await driver.deleteSession()

  await test('"退出 Caldora" saves the open file\'s edits before the application ends', async () => {
    await startSession()
    await openFromTree(kite, onDisk(kite))
    const expected = onDisk(kite).trimEnd() + ' quitting\n'
    await caretAfter(onDisk(kite).trimEnd().split('\n').pop())
    await typeKeys(' quitting')
    await eventually(async () => (await editorText()) === expected, 'the typed text')
    const r = await helper(env, 'menu_click.py', ['quit', '退出 Caldora'])
    assertEq(r.status, 0, `menu click: ${r.out}`)
    await appEnded('the application to end')
    assertEq(onDisk(kite), expected, 'the file after quitting')
  })
  await driver.deleteSession()

  await test('a page that does not answer does not keep the application from quitting', async () => {
    await startSession()
    const place = await windowPlace()
    // The page's thread is kept busy far longer than the check waits.
    await js('setTimeout(() => { const end = Date.now() + 600000; while (Date.now() < end) {} }, 200); return true')
    await windowKeys('Control_L+q', place)
    await appEnded('the application to end without the page\'s answer')
  })
  await driver.deleteSession()
}
