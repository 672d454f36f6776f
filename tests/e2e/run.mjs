// End-to-end tests of the real application: started by WebKitWebDriver under Xvfb (scripts/e2e.sh
// provides the display, the private D-Bus session and the keyring), driven through its page.
//
//   node tests/e2e/run.mjs <path to caldora> <artefact folder>

import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { WebDriver, eventually, freePort, sleep } from './webdriver.mjs'
import { frontendPageChecks } from './frontend_page.mjs'
import { editorPageChecks } from './editor_page.mjs'
import { editorActionChecks } from './editor_actions.mjs'
import { editorExportChecks } from './editor_export.mjs'
import { desktopServiceChecks } from './desktop_services.mjs'
import { agentRunChecks } from './agent_run.mjs'
import { agentToolChecks } from './agent_tools.mjs'
import { agentBrowserChecks } from './agent_browser.mjs'
import { editorAiChecks } from './editor_ai.mjs'
import { agentMemoryChecks } from './agent_memory.mjs'
import { agentEditorToolChecks } from './agent_editor_tools.mjs'
import { aiPageChecks } from './ai_page.mjs'
import { longReplyChecks } from './long_reply.mjs'
import { replyDiagramChecks } from './reply_diagrams.mjs'
import { longConversationChecks } from './long_conversation.mjs'
import { agentGuardChecks } from './agent_guard.mjs'
import { agentPanelChecks } from './agentpanels.mjs'
import { editorRenderChecks } from './editor_render.mjs'
import { editorTrustChecks } from './editor_trust.mjs'
import { contentIsolationChecks } from './content_isolation.mjs'
import { livePreviewChecks } from './live_preview.mjs'
import { aiServiceChecks } from './ai_services.mjs'
import { imageHostChecks } from './image_hosts.mjs'
import { secretsImportsChecks } from './secrets_imports.mjs'

import { publishingChecks } from './publishing.mjs'
import { writerDayChecks } from './writer_day.mjs'
import { daybookChecks } from './daybook.mjs'
import { assistsChecks } from './assists.mjs'
import { infographicChecks } from './infographic.mjs'
import { windowChecks } from './windows.mjs'
import { gitTerminalChecks } from './gitterm.mjs'
import { imageGenChecks } from './images.mjs'
import { insertChecks } from './insert.mjs'
import { windowStartChecks } from './window_start.mjs'
import { memoryAfterQuitChecks } from './memory_after_quit.mjs'
import { editorMarkdownChecks } from './editor_markdown.mjs'
import { caretBlinkChecks } from './caret_blink.mjs'
import { pageCrashChecks } from './page_crash.mjs'
import { pageBoundaryChecks } from './page_boundary.mjs'
import { aiFirstDayChecks } from './ai_first_day.mjs'
import { editingDayChecks } from './editing_day.mjs'
import { saveScreen } from './screen.mjs'
import { webdriverClientChecks } from './webdriver_client.mjs'

const binary = path.resolve(process.argv[2] || 'build/src/shell/caldora')
const artefacts = path.resolve(process.argv[3] || 'build/e2e-artifacts')
const here = path.dirname(new URL(import.meta.url).pathname)
fs.mkdirSync(artefacts, { recursive: true })

const results = []
let driver = null
// CALDORA_E2E_ONLY=<regular expression> runs only the checks whose names match (while working on
// a few of them; the windows still start as in a full run).
const only = process.env.CALDORA_E2E_ONLY ? new RegExp(process.env.CALDORA_E2E_ONLY) : null
async function test(name, fn) {
  if (only && !only.test(name)) return
  const started = Date.now()
  try {
    await fn()
    results.push({ name, ok: true })
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    results.push({ name, ok: false })
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`)
    await saveFailureArtefacts(results.length)
  }
}

// What the window showed when a check failed: the page's state in the log, its markup and a
// screenshot. The markup and state come first: a screenshot needs a drawn frame, and a page that
// has stopped drawing is what the state line then shows.
async function saveFailureArtefacts(n) {
  if (!driver || !driver.session) return
  const save = async (what, take) => {
    try {
      await take()
    } catch (e) {
      console.log(`(no ${what}: ${e.message})`)
    }
  }
  await save('page state', async () => {
    const state = await driver.request('POST', driver.s('/execute/async'), { script: `
      const done = arguments[arguments.length - 1]
      const views = [...document.querySelectorAll('#app [data-view]')].map((v) => v.dataset.view)
      const toasts = [...document.querySelectorAll('.cq-toast, .n-message')].map((t) => t.textContent.trim()).filter(Boolean)
      const state = { views, visibility: document.visibilityState, focus: document.hasFocus(), size: [innerWidth, innerHeight], toasts }
      const late = setTimeout(() => done({ ...state, frame: 'none within 2 s' }), 2000)
      requestAnimationFrame(() => { clearTimeout(late); done({ ...state, frame: 'drawn' }) })`, args: [] }, 30000)
    console.log(`page state: ${JSON.stringify(state)}`)
  })
  await save('page markup', async () => {
    const html = await driver.request('POST', driver.s('/execute/sync'), { script: 'return document.documentElement.outerHTML', args: [] }, 30000)
    fs.writeFileSync(path.join(artefacts, `failure-${n}.html`), html)
  })
  await save('screenshot', async () => {
    const png = await driver.request('GET', driver.s('/screenshot'), undefined, 30000)
    fs.writeFileSync(path.join(artefacts, `failure-${n}.png`), Buffer.from(png, 'base64'))
  })
}

function assert(cond, message) {
  if (!cond) throw new Error(message)
}
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical)
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
  return v
}
function assertEq(actual, expected, what) {
  const a = JSON.stringify(canonical(actual))
  const b = JSON.stringify(canonical(expected))
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`)
}



function run(cmd, args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => (stdout += d))
    child.stderr.on('data', (d) => (stderr += d))
    const timer = setTimeout(() => child.kill('SIGKILL'), options.timeoutMs || 120000)
    child.on('close', (code, signal) => {
      clearTimeout(timer)
      resolve({ code, signal, stdout, stderr })
    })
  })
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'caldora-e2e-'))
const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config') }

// The application's start-up failures come before any window is usable; each runs in its own
// D-Bus session so that it cannot hand over to a running instance.
await test('setup failures end start-up with status 101 and the message', async () => {
  const cases = [
    // A data "folder" that is a file: nothing can be created below it.
    { name: 'data folder is a file', prepare: (dir) => { fs.writeFileSync(dir, 'x') }, message: 'Failed to setup app: ' },
    // The task hub's database cannot be opened.
    { name: 'hub.db is a folder', prepare: (dir) => { fs.mkdirSync(path.join(dir, 'com.caldora.app', 'hub.db'), { recursive: true }) },
      message: 'Failed to setup app: 初始化 Hub 失败: ' },
  ]
  for (const c of cases) {
    const dir = fs.mkdtempSync(path.join(home, 'setup-')) + '/data'
    c.prepare(dir)
    const r = await run('dbus-run-session', ['--', binary], { env: { ...env, XDG_DATA_HOME: dir }, timeoutMs: 120000 })
    assertEq(r.code, 101, `${c.name}: exit status`)
    const line = r.stderr.split('\n').find((l) => l.startsWith('Failed to setup app: '))
    assert(line && line.startsWith(c.message), `${c.name}: expected a line starting "${c.message}" on standard error:\n${r.stderr}`)
  }
})

// The desktop's notification service, recorded.
const notifyRecord = path.join(home, 'notifications.jsonl')
const notifier = spawn('/usr/bin/python3', [path.join(here, 'fake_notifications.py'), notifyRecord], { env, stdio: ['ignore', 'pipe', 'inherit'] })
await new Promise((resolve) => {
  const timer = setTimeout(resolve, 30000)
  notifier.stdout.on('data', (d) => { if (String(d).includes('ready')) { clearTimeout(timer); resolve() } })
})
const notifications = () => (fs.existsSync(notifyRecord) ? fs.readFileSync(notifyRecord, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [])

await test('without a display start-up fails with status 101', async () => {
  const { DISPLAY, WAYLAND_DISPLAY, ...noDisplay } = env
  const r = await run('dbus-run-session', ['--', binary], { env: noDisplay, timeoutMs: 120000 })
  assertEq(r.code, 101, 'exit status')
  assert(r.stderr.includes('cannot open the display'), r.stderr)
})

await webdriverClientChecks({ test, assert, assertEq })

const port = await freePort()
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] })
driver = new WebDriver(`http://127.0.0.1:${port}`)

async function invoke(cmd, args) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__CALDORA_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error, type: typeof error }))`,
    [cmd, args],
  )
}

// Collects events in the page: window.__e2e[event] = [payloads].
async function collect(event) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__e2e = window.__e2e || {};
     window.__e2e[arguments[0]] = window.__e2e[arguments[0]] || [];
     window.__CALDORA_IPC__.listen(arguments[0], (e) => window.__e2e[e.event].push(e.payload)).then(() => done(true), (e) => done(String(e)))`,
    [event],
  )
}
const collected = (event) => driver.execute('return (window.__e2e && window.__e2e[arguments[0]]) || []', [event])

// The application is single-instance: one started while the previous one still holds its bus name
// hands its arguments over and ends at once, so each new start waits until the previous is gone.
const appIdentifier = JSON.parse(fs.readFileSync(path.join(here, '../../config/app.json.in'), 'utf8')).identifier
function nameHasOwner() {
  const r = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', appIdentifier], { env, encoding: 'utf8', timeout: 30000 })
  if (r.status !== 0) throw new Error(`gdbus failed: ${r.stdout}${r.stderr}`)
  return r.stdout.includes('true')
}
// WebKitWebDriver ends the application when its session is deleted; a deletion that failed (a
// driver stopped while it was still busy) leaves the instance running with nobody to close it.
// Such a leftover is ended here, so that it cannot hold the name for every later window.
function nameOwnerPid() {
  const r = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', appIdentifier], { env, encoding: 'utf8', timeout: 30000 })
  const pid = /uint32 (\d+)/.exec(r.stdout || '')?.[1]
  return pid ? Number(pid) : null
}
// An instance that does not end is stuck somewhere: the stacks of it and its web processes go to
// the log before it is ended (where gdb is installed).
function childrenOf(pid) {
  const children = []
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) children.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) })
    } catch {
      // Ended meanwhile.
    }
  }
  return children
}
function logStacks(pid) {
  for (const each of [pid, ...childrenOf(pid).map((c) => c.pid)]) {
    const r = spawnSync('gdb', ['-p', String(each), '-batch', '-ex', 'thread apply all bt 20'], { encoding: 'utf8', timeout: 60000 })
    if (r.error) return console.log(`note: no stacks of pid ${each}: ${r.error.message}`)
    console.log(`note: stacks of pid ${each}:\n${r.stdout}`)
  }
}

async function previousInstanceGone() {
  try {
    await eventually(async () => !nameHasOwner(), 'the previous application instance to end', 90000)
  } catch (e) {
    const pid = nameOwnerPid()
    console.log(`note: ${e.message}; ending the leftover instance (pid ${pid})`)
    if (pid) {
      logStacks(pid)
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // It ended meanwhile.
      }
    }
    await eventually(async () => !nameHasOwner(), 'the leftover application instance to end', 60000)
  }
}

let started = false
try {
  await driver.waitReady()
  await driver.newSession(binary, ['--automation'])
  await driver.setTimeouts({ script: 120000 })
  started = true
} catch (e) {
  results.push({ name: 'WebDriver session starts the application', ok: false })
  console.log(`FAIL WebDriver session starts the application: ${e.stack || e}`)
}

if (started) {
  await test('main window opens on the embedded page', async () => {
    await eventually(async () => (await driver.url()).startsWith('caldora://app/'), 'the application page')
    await eventually(async () => driver.execute('return document.readyState === "complete"'), 'page load')
    const label = await driver.execute('return window.__CALDORA_IPC__.windowLabel')
    assertEq(label, 'main', 'window label')
    // Every script of the page runs under the content-security policy (module scripts included).
    const scripts = await driver.execute('return Array.from(document.scripts).filter((s) => s.src).map((s) => s.src)')
    const blocked = await driver.execute(`return window.performance.getEntriesByType('resource')
      .filter((e) => e.initiatorType === 'script' && e.responseStatus >= 400).map((e) => e.name)`)
    assertEq(blocked, [], 'scripts that failed to load')
    if (scripts.length) await eventually(async () => driver.execute('return !!window.__CALDORA_MAIN_STARTED'), 'the entry module to start')
  })

  await test('invoke round trip through the command dispatcher', async () => {
    assertEq(await invoke('frontend_log', { level: 'warn', message: '[e2e] hello' }), { ok: true, value: null }, 'frontend_log')
    assertEq(await invoke('frontend_log', { message: 'x' }), { ok: false, error: 'command frontend_log missing required key level', type: 'string' }, 'missing key')
    assertEq(await invoke('Frontend_log', {}), { ok: false, error: 'Command Frontend_log not found', type: 'string' }, 'unknown command')
  })

  await test('granted built-in services answer, refused ones are refused', async () => {
    assertEq(await invoke('plugin:app|version', {}), { ok: true, value: '5.0.1' }, 'app version')
    assertEq(await invoke('plugin:app|name', {}), { ok: true, value: 'Caldora' }, 'app name')
    const refused = await invoke('plugin:window|minimize', {})
    assert(!refused.ok && refused.type === 'string' && refused.error.includes('not allowed'), `minimize: ${JSON.stringify(refused)}`)
    const store = await invoke('plugin:store|get', { key: 'x' })
    assert(!store.ok && store.error.includes('not allowed'), `store: ${JSON.stringify(store)}`)
    const size = await invoke('plugin:window|inner_size', {})
    assert(size.ok && size.value.width > 0 && size.value.height > 0, `inner_size: ${JSON.stringify(size)}`)
  })

  await test('bytes travel as arrays of 0-255', async () => {
    const file = path.join(home, 'bytes.bin')
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__CALDORA_IPC__;
       ipc.invoke('plugin:fs|write_file', { path: arguments[0], data: new Uint8Array([0, 1, 254, 255]) })
         .then(() => ipc.invoke('plugin:fs|read_file', { path: arguments[0] }))
         .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`,
      [file],
    )
    assertEq(r, { ok: true, v: [0, 1, 254, 255] }, 'read back')
  })

  await test('file-system service in ordinary folders', async () => {
    const dir = path.join(home, 'Documents', 'notes')
    assertEq(await invoke('plugin:fs|mkdir', { path: dir, options: { recursive: true } }), { ok: true, value: null }, 'mkdir')
    const real = path.join(dir, 'real.md')
    const link = path.join(dir, 'link.md')
    fs.writeFileSync(real, 'old\n')
    fs.symlinkSync(real, link)
    assertEq(await invoke('plugin:fs|write_text_file', { path: link, data: '第一行\r\n第二行\n' }), { ok: true, value: null }, 'write through link')
    assert(fs.lstatSync(link).isSymbolicLink(), 'the link stays a link')
    assertEq(fs.readFileSync(real, 'utf8'), '第一行\r\n第二行\n', 'target written')
    const rid = (await invoke('plugin:fs|read_text_file_lines', { path: real })).value
    const lines = []
    for (;;) {
      const r = await invoke('plugin:fs|read_text_file_lines_next', { rid })
      if (r.value === null) break
      lines.push(r.value)
    }
    assertEq(lines, ['第一行', '第二行'], 'lines')
    const listing = await invoke('plugin:fs|read_dir', { path: dir })
    assertEq(listing.value.map((e) => e.name).sort(), ['link.md', 'real.md'], 'read_dir')
    assertEq(await invoke('plugin:fs|rename', { oldPath: real, newPath: path.join(dir, 'renamed.md') }), { ok: true, value: null }, 'rename')
    const relative = await invoke('plugin:fs|read_text_file', { path: 'notes/renamed.md' })
    assert(!relative.ok && relative.error.startsWith('path must be absolute'), JSON.stringify(relative))
    assertEq(await invoke('plugin:fs|read_text_file', { path: 'Documents/notes/renamed.md', options: { baseDir: 'home' } }),
      { ok: true, value: '第一行\r\n第二行\n' }, 'baseDir')
    assertEq(await invoke('plugin:fs|remove', { path: path.join(home, 'Documents'), options: { recursive: true } }), { ok: true, value: null }, 'remove')
    assertEq(await invoke('plugin:fs|exists', { path: dir }), { ok: true, value: false }, 'gone')
  })

  await test('a menu click reaches the page as "menu-event"', async () => {
    assertEq(await collect('menu-event'), true, 'listen')
    const r = await run('/usr/bin/python3', [path.join(here, 'menu_click.py'), 'format_bold', '加粗'], { env, timeoutMs: 120000 })
    assert(r.code === 0, `menu click helper failed (${r.code}): ${r.stdout}${r.stderr}`)
    const events = await eventually(async () => {
      const e = await collected('menu-event')
      return e.length ? e : null
    }, 'menu-event')
    assertEq(events, ['format_bold'], 'menu-event payloads')
  })

  await test('menu accelerators reach the page as "menu-event"', async () => {
    await driver.execute('window.__e2e["menu-event"].length = 0; window.__keys = []; window.addEventListener("keydown", (e) => window.__keys.push(e.key), true)')
    const pos = (await invoke('plugin:window|inner_position', {})).value
    const size = (await invoke('plugin:window|inner_size', {})).value
    const at = [String(pos.x + Math.floor(size.width / 2)), String(pos.y + Math.floor(size.height / 2))]
    for (const [keys, id] of [['Control_L+m', 'format_inline_math'], ['Control_L+Shift_L+e', 'file_export_pdf']]) {
      const r = await run('/usr/bin/python3', [path.join(here, 'key_press.py'), keys, ...at], { env, timeoutMs: 60000 })
      assert(r.code === 0, `key helper failed: ${r.stdout}${r.stderr}`)
      await eventually(async () => (await collected('menu-event')).includes(id), `menu-event ${id}`, 30000).catch(async (e) => {
        throw new Error(e.message + ' keys seen: ' + JSON.stringify(await driver.execute('return window.__keys || []')) + ' ' + r.stdout + r.stderr)
      })
    }
    assertEq(await collected('menu-event'), ['format_inline_math', 'file_export_pdf'], 'each key once')
  })

  await test('a second instance hands its Markdown path over as "file-opened"', async () => {
    const docs = path.join(home, 'My Docs')
    fs.mkdirSync(docs, { recursive: true })
    const first = path.join(docs, 'first draft.md')
    const second = path.join(docs, 'second.md')
    fs.writeFileSync(first, '# one\n')
    fs.writeFileSync(second, '# two\n')
    // The application's page listens from its start, so the event reaches it at once; the test
    // listens beside it. (Holding documents until a page listens is covered by the editor checks,
    // which start the application with a document.)
    assertEq(await collect('file-opened'), true, 'listen')
    const r1 = await run(binary, [first], { env, timeoutMs: 120000 })
    assertEq(r1.code, 0, `second instance exit status (${r1.stderr})`)
    const one = await eventually(async () => {
      const e = await collected('file-opened')
      return e.length ? e : null
    }, 'first file-opened')
    assertEq(one, [[pathToFileURL(first).href]], 'payload of one document')
    // Two at once: one event listing both, in order.
    const r2 = await run(binary, [first, second], { env, timeoutMs: 120000 })
    assertEq(r2.code, 0, 'second instance exit status')
    const both = await eventually(async () => {
      const e = await collected('file-opened')
      return e.length > 1 ? e : null
    }, 'second file-opened')
    assertEq(both[1], [pathToFileURL(first).href, pathToFileURL(second).href], 'payload of two documents')

    // A reloaded page registers again; documents opened afterwards reach it.
    await driver.execute('location.reload()')
    await eventually(async () => driver.execute('return document.readyState === "complete" && !window.__e2e'), 'reload')
    assertEq(await collect('file-opened'), true, 'listen after reload')
    const r3 = await run(binary, [second], { env, timeoutMs: 120000 })
    assertEq(r3.code, 0, 'second instance exit status')
    const again = await eventually(async () => {
      const e = await collected('file-opened')
      return e.length ? e : null
    }, 'file-opened after reload')
    assertEq(again, [[pathToFileURL(second).href]], 'payload after reload')
  })

  await test('clipboard carries HTML and plain text together', async () => {
    assertEq(await invoke('plugin:clipboard-manager|write_html', { html: '<b>粗体</b> text', altText: '粗体 text' }), { ok: true, value: null }, 'write_html')
    assertEq(await invoke('plugin:clipboard-manager|read_text', {}), { ok: true, value: '粗体 text' }, 'read_text')
    assertEq(await invoke('plugin:clipboard-manager|write_text', { text: 'plain' }), { ok: true, value: null }, 'write_text')
    assertEq(await invoke('plugin:clipboard-manager|read_text', {}), { ok: true, value: 'plain' }, 'read back')
  })

  await test('the page never navigates away from the application', async () => {
    await driver.execute('window.__stay = 42; location.href = "file:///etc/hostname"')
    await sleep(1500)
    assert((await driver.url()).startsWith('caldora://app/'), 'still on the application page')
    assertEq(await driver.execute('return window.__stay'), 42, 'page state kept')
  })

  await test('opener refuses what the grants do not allow', async () => {
    const r = await invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })
    assert(!r.ok && r.error.startsWith('Not allowed to open url'), JSON.stringify(r))
  })

  await test('every granted service command is answered', async () => {
    const grants = JSON.parse(fs.readFileSync(path.join(here, '../../config/grants.json'), 'utf8'))
    // Commands that open modal dialogs, end the process or close the window under test.
    const skip = new Set(['plugin:dialog|message', 'plugin:dialog|ask', 'plugin:dialog|confirm', 'plugin:dialog|open',
      'plugin:dialog|save', 'plugin:process|exit', 'plugin:process|restart', 'plugin:window|close', 'plugin:window|destroy',
      'plugin:window|hide', 'plugin:window|start_dragging', 'plugin:window|set_simple_fullscreen', 'plugin:webview|print',
      'plugin:webview|internal_toggle_devtools', 'plugin:window|set_decorations', 'plugin:window|maximize',
      'plugin:window|internal_toggle_maximize', 'plugin:autostart|enable', 'plugin:window|set_size'])
    const unanswered = []
    for (const key of Object.keys(grants.commands)) {
      if (skip.has(key)) continue
      const r = await invoke(key, {})
      if (!r.ok && typeof r.error === 'string' && r.error.includes('not found')) unanswered.push(`${key}: ${r.error}`)
      if (!r.ok && typeof r.error !== 'string') unanswered.push(`${key}: rejection is not a string`)
    }
    assertEq(unanswered, [], 'commands without an answer')
  })

  await test('editor windows, menus, tray and images', async () => {
    const label = 'editor-' + Date.now()
    const created = await invoke('plugin:webview|create_webview_window', { options: { label, url: `/?newFile=true&sid=${label}`, width: 800, height: 600, backgroundColor: '#121214', center: true } })
    assertEq(created, { ok: true, value: { label } }, 'create editor window')
    const windows = await invoke('plugin:window|get_all_windows', {})
    assertEq(windows, { ok: true, value: ['main', label] }, 'windows')
    const again = await invoke('plugin:webview|create_webview_window', { options: { label } })
    assert(!again.ok && again.error.includes('already exists'), JSON.stringify(again))
    const outside = await invoke('plugin:webview|create_webview_window', { options: { label: 'editor-x', url: 'https://example.com/' } })
    assert(!outside.ok, 'remote pages do not open in application windows')
    assertEq(await invoke('plugin:window|destroy', { label }), { ok: true, value: null }, 'destroy')
    await eventually(async () => {
      const w = await invoke('plugin:window|get_all_windows', {})
      return w.ok && w.value.length === 1
    }, 'window gone')

    const icon = await invoke('plugin:app|default_window_icon', {})
    assert(icon.ok, JSON.stringify(icon))
    assertEq(await invoke('plugin:image|size', { rid: icon.value }), { ok: true, value: { width: 32, height: 32 } }, 'icon size')
    const rgba = await invoke('plugin:image|rgba', { rid: icon.value })
    assertEq(rgba.value.length, 4096, 'icon pixels')

    const show = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { id: 'show', text: '打开窗口' } })
    const quit = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { id: 'quit', text: '退出' } })
    const menu = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [show.value, quit.value] } })
    assert(menu.ok, JSON.stringify(menu))
    const items = await invoke('plugin:menu|items', { rid: menu.value[0], kind: 'Menu' })
    assertEq(items.value.map((i) => i[2]), ['show', 'quit'], 'menu items')
    const tray = await invoke('plugin:tray|new', { options: { id: 'main-tray', icon: icon.value, menu: menu.value[0], tooltip: 'Caldora', menuOnLeftClick: true } })
    assertEq(tray.ok && tray.value[1], 'main-tray', 'tray id')
    assertEq(await invoke('plugin:tray|get_by_id', { id: 'main-tray' }), { ok: true, value: tray.value[0] }, 'tray by id')
    const dup = await invoke('plugin:tray|new', { options: { id: 'main-tray' } })
    assert(!dup.ok, 'duplicate tray id refused')
    assertEq(await invoke('plugin:tray|remove_by_id', { id: 'main-tray' }), { ok: true, value: null }, 'remove tray')
    assertEq(await invoke('plugin:tray|get_by_id', { id: 'main-tray' }), { ok: true, value: null }, 'tray gone')
  })

  await test('notifications go to the desktop notification service', async () => {
    assertEq(await driver.execute('return Notification.permission'), 'granted', 'page permission')
    await driver.execute('new Notification("任务完成", { body: "文章已发布" })')
    await eventually(async () => notifications().length === 1, 'the page notification')
    assertEq(await invoke('plugin:notification|notify', { options: { title: 'Hub', body: 'due' } }), { ok: true, value: null }, 'notify')
    const sent = await eventually(async () => (notifications().length === 2 ? notifications() : null), 'the second notification')
    assertEq(sent.map((n) => [n.app, n.summary, n.body]), [['Caldora', '任务完成', '文章已发布'], ['Caldora', 'Hub', 'due']], 'sent')
    const active = await invoke('plugin:notification|get_active', {})
    assertEq(active.value.map((n) => n.title), ['任务完成', 'Hub'], 'active')
    assertEq(await invoke('plugin:notification|cancel', { notifications: [sent[0].id] }), { ok: true, value: null }, 'cancel')
    await eventually(async () => (await invoke('plugin:notification|get_active', {})).value.length === 1, 'cancelled')
  })

  await desktopServiceChecks({ test, invoke, assert, assertEq, eventually, env, notifications })

  await test('credentials live in the Secret Service', async () => {
    assertEq(await invoke('plugin:credentials|set', { key: 'e2e_api_key', value: 's3cret' }), { ok: true, value: null }, 'set')
    assertEq(await invoke('plugin:credentials|get', { key: 'e2e_api_key' }), { ok: true, value: 's3cret' }, 'get')
    const lookup = spawnSync('secret-tool', ['lookup', 'key', 'e2e_api_key'], { env, encoding: 'utf8' })
    assertEq(lookup.stdout, 's3cret', 'stored in the keyring')
    // One read gives every stored secret of the page (the start of a window reads them this way).
    assertEq(await invoke('plugin:credentials|set', { key: 'e2e_other', value: 'línea 2\n' }), { ok: true, value: null }, 'set other')
    const all = await invoke('plugin:credentials|get_all', {})
    assert(all.ok, `get_all: ${JSON.stringify(all)}`)
    assertEq([all.value.e2e_api_key, all.value.e2e_other], ['s3cret', 'línea 2\n'], 'all secrets')
    assertEq(await invoke('plugin:credentials|delete', { key: 'e2e_other' }), { ok: true, value: null }, 'delete other')
    assertEq(await invoke('plugin:credentials|delete', { key: 'e2e_api_key' }), { ok: true, value: null }, 'delete')
    assertEq(await invoke('plugin:credentials|get', { key: 'e2e_api_key' }), { ok: true, value: null }, 'gone')
  })

  await test('screenshot of the main window with its menu bar', async () => {
    const png = path.join(artefacts, 'main-window.png')
    const failed = saveScreen(png)
    assert(!failed && fs.existsSync(png), `screenshot failed: ${failed}`)
  })

  await frontendPageChecks({ test, driver, invoke, assert, assertEq, eventually, env })
  await agentRunChecks({ test, driver, invoke, assert, assertEq, eventually, home })
  await agentMemoryChecks({ test, driver, invoke, assert, assertEq, eventually })
  await aiPageChecks({ test, driver, assert, assertEq, eventually, home })
  await longReplyChecks({ test, driver, assert, assertEq, eventually, home })
  await replyDiagramChecks({ test, driver, assert, assertEq, eventually, home })
  await longConversationChecks({ test, driver, assert, assertEq, eventually })
  await agentGuardChecks({ test, driver, assert, assertEq, eventually, home })
  await agentPanelChecks({ test, driver, invoke, assert, assertEq, eventually })
  await editorMarkdownChecks({ test, driver, assertEq, eventually })

  // The close request reaching the page first is checked by the editor checks, in a window whose
  // editor page answers it (the main window's pages change what a close does).
  await driver.deleteSession()

  // In a window of its own: its editor page keeps a close-request listener.
  await previousInstanceGone()
  await editorPageChecks({ test, driver, binary, assert, assertEq, eventually, env, here })
  await previousInstanceGone()
  await editorActionChecks({ test, driver, binary, assert, assertEq, eventually, env })
  // The engine's caret blink, in a window of its own.
  await previousInstanceGone()
  await caretBlinkChecks({ test, driver, binary, invoke, assert, eventually, env })
  await previousInstanceGone()
  await agentEditorToolChecks({ test, driver, binary, assert, assertEq, eventually })

  // AI typesetting against a scripted model service, in a window of its own.
  await previousInstanceGone()
  await editorAiChecks({ test, driver, binary, assert, assertEq, eventually, env })

  // Exports through the native save and print dialogs, in a window of their own.
  await previousInstanceGone()
  await editorExportChecks({ test, driver, binary, assert, assertEq, eventually, env, here })

  // What the writer sees typeset, in a window of its own.
  await previousInstanceGone()
  await editorRenderChecks({ test, driver, binary, assert, assertEq, eventually, env, here })

  // The live preview following typing in a long document, in a window of its own.
  await previousInstanceGone()
  await livePreviewChecks({ test, driver, binary, assert, eventually, env })

  // Account cards and infographics, in a window of its own.
  await previousInstanceGone()
  await infographicChecks({ test, driver, binary, assert, assertEq, eventually, env })

  // Switching, undo, formatting, files changed elsewhere, auto-saves, closing and quitting.
  await previousInstanceGone()
  await editorTrustChecks({ test, driver, binary, assert, assertEq, eventually, env })
  // Find, the outline, the tree and a new document after the settings dialog, in a window of its own.
  await previousInstanceGone()
  await editingDayChecks({ test, driver, binary, assert, assertEq, eventually, env, nameOwnerPid })

  // Received articles and model replies shown, never run, in a window of its own.
  await previousInstanceGone()
  await contentIsolationChecks({ test, driver, binary, assert, assertEq, eventually, env })

  // The agent's tools against a fake search service, in a window whose core runs under the test rig.
  await previousInstanceGone()
  await agentToolChecks({ test, driver, binary, assert, assertEq, eventually, home })
  await previousInstanceGone()
  await agentBrowserChecks({ test, driver, binary, assert, assertEq, eventually, home })

  // Hub delivery, the chat bridge and the settings transfer, in a window started with a test configuration.
  await previousInstanceGone()
  await aiServiceChecks({ test, driver, binary, assert, assertEq, eventually, env, here })
  // Image hosts: the question for a host, and an upload to an S3 server that checks signatures.
  await previousInstanceGone()
  await imageHostChecks({ test, driver, binary, assert, assertEq, eventually, env, here })
  // Keys masked in what the page shows and logs, and a settings import that asks before it switches anything on.
  await previousInstanceGone()
  await secretsImportsChecks({ test, driver, binary, assert, assertEq, eventually, env, here })


  // Selection toolbar, docked agent and output panel against a scripted model service, in a window of its own.
  await previousInstanceGone()
  await assistsChecks({ test, driver, binary, assert, assertEq, eventually, env })
  // The git panel on a repository in a temporary folder, and the embedded terminal, in a window of their own.
  await previousInstanceGone()
  await gitTerminalChecks({ test, driver, binary, assert, assertEq, eventually })

  // Publishing to a fake WeChat API, in a window of its own under the test rig.
  await previousInstanceGone()
  await publishingChecks({ test, binary, assert, assertEq, eventually, env, artefacts })
  // A writer's day: no lost text, copy and publish of every diagram kind, under the test rig.
  await previousInstanceGone()
  await writerDayChecks({ test, binary, assert, assertEq, eventually, env, artefacts })

  // The day book's calendar, to-dos and journal, in a window of its own.
  await previousInstanceGone()
  await daybookChecks({ test, driver, binary, assert, assertEq, eventually })

  // The first start in a fresh profile, editor windows and updates, in a window of its own.
  await previousInstanceGone()
  await windowChecks({ test, driver, binary, assert, assertEq, eventually, env, here })
  // AI images against a fake image service, in a window of its own under the test rig.
  await previousInstanceGone()
  await imageGenChecks({ test, binary, assert, assertEq, eventually, env })

  // Templates and the insert dialogs, in a window whose article site is a local fake.
  await previousInstanceGone()
  await insertChecks({ test, binary, assert, assertEq, eventually, env, artefacts })

  // A start with a document, in a window and a profile of its own.
  await previousInstanceGone()
  await windowStartChecks({ test, driver, binary, assertEq, eventually, env, previousInstanceGone })

  // A turn, a quit at once, a start: the memory makes up for the turn, in a profile of its own.
  await previousInstanceGone()
  await memoryAfterQuitChecks({ test, driver, binary, assert, assertEq, eventually, env, previousInstanceGone })

  // The page boundary (navigation, page interface, clipboard), in a window and a profile of its own.
  await previousInstanceGone()
  await pageBoundaryChecks({ test, driver, binary, invoke, assert, assertEq, eventually, env })

  // The AI page's first day, in a window and a profile of its own under the test rig.
  await previousInstanceGone()
  await aiFirstDayChecks({ test, binary, assert, assertEq, eventually, env })

  // A page process that crashes, in a window and a profile of its own.
  await previousInstanceGone()
  await pageCrashChecks({ test, driver, binary, assert, eventually, env, here, run, childrenOf, nameOwnerPid, previousInstanceGone })
}

// The application menu's quit item ends the process with status 0.
await test('quitting through the application menu ends with status 0', async () => {
  await previousInstanceGone()
  const app = run(binary, [], { env, timeoutMs: 180000 })
  let ended = false
  app.then(() => (ended = true))
  // This instance, not a previous one, is the one to quit.
  await eventually(async () => {
    if (ended) throw new Error(`the application ended before its menu was used: ${JSON.stringify(await app)}`)
    return nameHasOwner()
  }, 'the application to start', 120000)
  const click = await run('/usr/bin/python3', [path.join(here, 'menu_click.py'), 'quit', '退出 Caldora'], { env, timeoutMs: 120000 })
  assert(click.code === 0, `menu click helper failed: ${click.stdout}${click.stderr}`)
  const r = await app
  assertEq([r.code, r.signal], [0, null], 'exit status')
})

driverProcess.kill('SIGTERM')
notifier.kill('SIGTERM')
fs.rmSync(home, { recursive: true, force: true })
const passed = results.filter((r) => r.ok).length
const failed = results.length - passed
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
