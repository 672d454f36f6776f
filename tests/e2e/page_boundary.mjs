// Window checks of the page boundary, in a window and a profile of their own: nothing the page
// does (a form, a location set by script, window.open, a meta refresh, a remote frame) takes the
// main frame away from the application or makes a request outside; a document that is not the
// application's has no page interface and no answer from the core; page script cannot read the
// clipboard by itself, only through the shell's clipboard service.
//
// The outside is a fake server on 127.0.0.1 that counts every request; the desktop's web browser
// is a recorder of the addresses it is asked to open, so no real browser starts. A link the writer
// clicks (a WebDriver click) is the one thing that reaches the recorder; it also shows that every
// navigation started before it has been decided.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { ownProfile } from './own_profile.mjs'

function startOutside() {
  const requests = []
  const reports = []
  // Whatever page of it loads tells what it found (through one more request).
  const page = `<!doctype html><meta charset="utf-8"><title>outside</title><script>
    const ipc = window.__CALDORA_IPC__
    const report = (what) => { new Image().src = '/report?' + encodeURIComponent(JSON.stringify(what)) }
    report({ at: location.pathname, ipc: typeof ipc })
    if (ipc) ipc.invoke('plugin:app|name').then((v) => report({ answer: v }), (e) => report({ refused: String(e) }))
  </script><p>outside</p>`
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`)
    if (req.url.startsWith('/report?')) reports.push(JSON.parse(decodeURIComponent(req.url.slice('/report?'.length))))
    req.resume()
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(page)
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}`, requests, reports })))
}

export async function pageBoundaryChecks({ test, driver, binary, invoke, assert, assertEq, eventually, env }) {
  const { home, launcher } = ownProfile(env, binary, 'boundary-profile-')
  // The desktop's web browser: a recorder.
  const opened = path.join(home, 'opened-urls.txt')
  const apps = path.join(home, '.local', 'share', 'applications')
  fs.mkdirSync(apps, { recursive: true })
  const recorder = path.join(home, 'e2e-browser.sh')
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 })
  fs.writeFileSync(path.join(apps, 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`)
  fs.mkdirSync(path.join(home, '.config'), { recursive: true })
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n')
  const openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [])

  const outside = await startOutside()
  const js = (script, args) => driver.execute(script, args)
  let session = false
  const start = async () => {
    if (session) return
    await driver.newSession(launcher, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    session = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")').catch(() => false), 'the root view')
  }
  // A link the writer clicks: it goes to the system's browser. Once the recorder has it, every
  // navigation the page started before has been decided.
  let clicks = 0
  const clickedLink = async () => {
    const url = `${outside.origin}/clicked-${++clicks}`
    await js(`const a = document.createElement('a')
      a.id = 'e2e-boundary-link'
      a.href = arguments[0]
      a.textContent = 'outside'
      a.style.cssText = 'position: fixed; left: 0; top: 0; width: 160px; height: 40px; z-index: 2147483647; background: #fff; display: block'
      document.body.appendChild(a)
      return true`, [url])
    await driver.clickWhenFree('#e2e-boundary-link')
    await eventually(async () => openedUrls().includes(url), `the clicked link ${url} in the system's browser`, 30000)
    await js(`document.getElementById('e2e-boundary-link')?.remove(); return true`)
  }
  const stillTheApplication = async (what) => {
    assert((await driver.url()).startsWith('caldora://app/'), `${what}: the window left the application: ${await driver.url()}`)
    assertEq(await js('return window.__e2eStay'), 42, `${what}: the application page kept its state`)
    assertEq((await invoke('plugin:app|name', {})).ok, true, `${what}: the page interface answers`)
  }

  try {
    await test('page boundary: no form, location, window.open, meta refresh or remote frame leaves the application or reaches the outside', async () => {
      await start()
      await js('window.__e2eStay = 42; return true')
      const base = outside.origin
      const attempts = [
        // The article attack: an invisible submit button over the whole window, clicked by the writer.
        ['a form sent by a click', async () => {
          await js(`const f = document.createElement('form')
            f.action = arguments[0]
            f.innerHTML = '<button id="e2e-evil" style="position:fixed;inset:0;opacity:0;z-index:2147483647"></button>'
            document.body.appendChild(f)
            return true`, [`${base}/form-click`])
          await driver.clickWhenFree('#e2e-evil')
          await js(`document.getElementById('e2e-evil')?.closest('form')?.remove(); return true`)
        }],
        ['a form sent by script', () => js(`const f = document.createElement('form')
          f.action = arguments[0]; f.method = 'post'; f.target = '_self'
          document.body.appendChild(f); f.submit(); f.remove(); return true`, [`${base}/form-script`])],
        ['a location set by script', () => js('location.assign(arguments[0]); return true', [`${base}/location`])],
        ['window.open', () => js('window.open(arguments[0]); return true', [`${base}/window-open`])],
        ['a meta refresh', () => js(`const m = document.createElement('meta')
          m.httpEquiv = 'refresh'; m.content = '0;url=' + arguments[0]
          document.head.appendChild(m); return true`, [`${base}/meta-refresh`])],
        ['a link clicked by script', () => js(`const a = document.createElement('a')
          a.href = arguments[0]; document.body.appendChild(a); a.click(); a.remove(); return true`, [`${base}/script-link`])],
        ['a remote frame', () => js(`const f = document.createElement('iframe')
          f.id = 'e2e-remote-frame'; f.src = arguments[0]; document.body.appendChild(f); return true`, [`${base}/frame`])],
      ]
      for (const [what, attempt] of attempts) {
        await attempt()
        await clickedLink()
        assertEq(outside.requests, [], `${what}: requests to the outside (its pages reported ${JSON.stringify(outside.reports)})`)
        await stillTheApplication(what)
      }
      assertEq(openedUrls(), attempts.map((_, i) => `${base}/clicked-${i + 1}`), 'only the clicked links went to the system\'s browser')
      await js(`document.getElementById('e2e-remote-frame')?.remove(); return true`)
    })

    await test('page boundary: a document that is not the application\'s has no page interface and no answer from the core', async () => {
      await start()
      // A page of the outside reached by the main frame would report what it found; none loads.
      await js('window.__e2eStay = 42; location.assign(arguments[0]); return true', [`${outside.origin}/landing`])
      await clickedLink()
      await stillTheApplication('a location set by script')
      // A frame the page may make (a data: document) is not the application: no page interface,
      // none through its parent, and its own message to the shell is refused (where the page's
      // policy lets its script run at all).
      const found = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        let ran = false
        const f = document.createElement('iframe')
        const finish = (what) => { window.removeEventListener('message', got); f.remove(); done(what) }
        function got(e) {
          if (e.source !== f.contentWindow || !e.data) return
          if (e.data === 'ran') ran = true
          else finish(e.data)
        }
        window.addEventListener('message', got)
        f.onload = () => { if (!ran) finish({ blocked: true }) }
        f.src = 'data:text/html,' + encodeURIComponent(\`<script>
          parent.postMessage('ran', '*')
          const out = { ipc: typeof window.__CALDORA_IPC__ }
          try { out.parent = typeof parent.__CALDORA_IPC__ } catch (e) { out.parent = 'blocked' }
          const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.caldoraIpc
          if (!channel) { out.post = 'no channel'; parent.postMessage(out, '*') }
          else channel.postMessage(JSON.stringify({ nonce: '', cmd: 'plugin:app|name', args: {} }))
            .then((text) => { out.post = text }, (e) => { out.post = 'rejected: ' + e })
            .then(() => parent.postMessage(out, '*'))
        </scr\` + \`ipt>\`)
        document.body.appendChild(f)`)
      if (!found.blocked) {
        assertEq(found.ipc, 'undefined', 'page interface in the frame')
        assertEq(found.parent, 'blocked', 'page interface through the parent')
        assert(!/"ok":true/.test(String(found.post)) && /refused|no channel|rejected/.test(String(found.post)), `the frame's own message was answered: ${found.post}`)
      }
      // An empty page (which frames may load, so the policy lets it through) does not stay in the
      // main frame: the application comes back in its place, with a page interface that answers.
      await js('window.__e2eOldPage = true; location.assign("about:blank"); return true')
      await eventually(async () => js('return !window.__e2eOldPage && location.href.startsWith("caldora://app/") && document.readyState === "complete" && !!window.__CALDORA_IPC__').catch(() => false), 'the application in place of the empty page')
      assertEq((await invoke('plugin:app|name', {})).ok, true, 'the page interface answers after the empty page')

      // A message without the document's nonce is refused, from the application's page too.
      const guessed = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.webkit.messageHandlers.caldoraIpc.postMessage(JSON.stringify({ nonce: '0123456789abcdef0123456789abcdef', cmd: 'plugin:app|name', args: {} }))
          .then((text) => done(text), (e) => done('rejected: ' + e))`)
      assert(/refused/.test(guessed) && !/"ok":true/.test(guessed), `a guessed nonce: ${guessed}`)

      // Each application document gets its own nonce: after a reload the new page's calls count.
      await js('window.__e2eOldPage = true; location.reload(); return true')
      await eventually(async () => js('return !window.__e2eOldPage && document.readyState === "complete" && !!window.__CALDORA_IPC__').catch(() => false), 'the reloaded page')
      assertEq(await invoke('plugin:app|name', {}), { ok: true, value: 'Caldora' }, 'the reloaded page\'s call')
      // And no page of the outside ever ran in the window.
      assertEq(outside.reports, [], 'reports of outside pages')
    })

    await test('page boundary: page script cannot read the clipboard by itself; the shell\'s service and the writer\'s paste can', async () => {
      await start()
      const secret = `sk-boundary-${Date.now()}`
      assertEq(await invoke('plugin:clipboard-manager|write_text', { text: secret }), { ok: true, value: null }, 'write through the service')
      const read = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        if (!navigator.clipboard || !navigator.clipboard.readText) return done({ absent: true })
        navigator.clipboard.readText().then((text) => done({ text }), (e) => done({ refused: String(e) }))`)
      assert(read.text !== secret, `navigator.clipboard.readText() read the clipboard: ${JSON.stringify(read)}`)
      const pasted = await js(`const t = document.createElement('textarea')
        t.id = 'e2e-paste'
        t.style.cssText = 'position: fixed; left: 200px; top: 200px; width: 300px; height: 60px; z-index: 2147483647'
        document.body.appendChild(t)
        t.focus()
        const done = document.execCommand('paste')
        return { done, value: t.value }`)
      assert(pasted.value !== secret, `document.execCommand('paste') read the clipboard: ${JSON.stringify(pasted)}`)
      assertEq(await invoke('plugin:clipboard-manager|read_text', {}), { ok: true, value: secret }, 'the shell\'s service reads it')

      // The writer's own paste key still pastes, with its paste event.
      await js(`const t = document.getElementById('e2e-paste')
        window.__e2ePasteEvent = null
        t.addEventListener('paste', (e) => { window.__e2ePasteEvent = e.clipboardData.getData('text/plain') })
        return true`)
      await driver.clickWhenFree('#e2e-paste')
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' }] }])
      await eventually(async () => (await js(`return document.getElementById('e2e-paste').value`)) === secret, 'the pasted text in the field', 30000)
      assertEq(await js('return window.__e2ePasteEvent'), secret, 'the paste event\'s text')
      await js(`document.getElementById('e2e-paste').remove(); return true`)

      // Images go through the service both ways (copying a picture, pasting a screenshot).
      const png = await js(`const c = document.createElement('canvas'); c.width = 3; c.height = 2
        const g = c.getContext('2d'); g.fillStyle = '#ff0000'; g.fillRect(0, 0, 3, 2)
        return Array.from(atob(c.toDataURL('image/png').split(',')[1]), (ch) => ch.charCodeAt(0))`)
      assertEq(await invoke('plugin:clipboard-manager|write_image_png', { bytes: png }), { ok: true, value: null }, 'write the image')
      const back = await invoke('plugin:clipboard-manager|read_image_png', {})
      assert(back.ok && back.value.length > 8, `read the image back: ${JSON.stringify(back).slice(0, 200)}`)
      const size = await js(`const bytes = new Uint8Array(arguments[0])
        const view = new DataView(bytes.buffer)
        return [view.getUint32(16), view.getUint32(20)]`, [back.value])
      assertEq(size, [3, 2], 'the image\'s size')
      assertEq(await invoke('plugin:clipboard-manager|write_image_png', { bytes: [1, 2, 3] }).then((r) => r.ok), false, 'bytes that are no image')
    })
  } finally {
    if (session) await driver.deleteSession().catch(() => {})
    outside.server.close()
  }
}
