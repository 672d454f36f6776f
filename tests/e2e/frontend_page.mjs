// End-to-end checks of the page itself in the real window: it mounts, its console warnings
// reach the log file once, and its credentials go to the Secret Service and nowhere on disk.

import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

function filesUnder(dir) {
  const out = []
  const walk = (d) => {
    let entries = []
    try {
      entries = fs.readdirSync(d, { withFileTypes: true })
    } catch {
      return
    }
    for (const e of entries) {
      const p = path.join(d, e.name)
      if (e.isDirectory()) walk(p)
      else if (e.isFile()) out.push(p)
    }
  }
  walk(dir)
  return out
}

export async function frontendPageChecks({ test, driver, invoke, assert, assertEq, eventually, env }) {
  const dataDir = path.join(env.XDG_DATA_HOME, 'com.caldora.app')
  const nonce = `${process.pid}-${Date.now()}`

  await test('the page mounts its root view in place of the splash', async () => {
    const state = await eventually(async () => {
      const s = await driver.execute(`return {
        started: typeof window.__CALDORA_MAIN_STARTED,
        splash: !!document.querySelector('.caldora-boot'),
        view: (document.querySelector('#app [data-view]') || {}).dataset?.view || null,
        title: document.title,
      }`)
      return s.view ? s : null
    }, 'the root view')
    assertEq(state.started, 'number', 'entry module started')
    assertEq(state.splash, false, 'splash replaced')
    assert(['onboarding', 'agent', 'editor'].includes(state.view), `root view: ${state.view}`)
    assertEq(state.title, 'Caldora - 微信公众号排版工具', 'title')
  })

  await test('a console warning of the page reaches caldora.log once', async () => {
    const text = `[e2e] page warning ${nonce}`
    await driver.execute('console.warn(arguments[0]); console.warn(arguments[0]); return true', [text])
    const log = path.join(dataDir, 'logs', 'caldora.log')
    const lines = await eventually(async () => {
      const found = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(text)) : []
      return found.length ? found : null
    }, 'the warning in caldora.log')
    await new Promise((r) => setTimeout(r, 1000))
    const again = fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(text))
    assertEq(again.length, 1, 'lines with the warning')
    assert(/\]\[caldora_lib\]\[WARN\] \[e2e\] page warning /.test(lines[0]), `log line: ${lines[0]}`)
  })

  await test('a credential saved by the page is in the Secret Service and not in the web data', async () => {
    const secret = `e2e-secret-${nonce}`
    const marker = `e2e-plain-${nonce}`
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const a = window.__CALDORA_AUTOMATION__;
       if (!a) return done({ ok: false, error: 'no automation handle' });
       a.storage.set('e2e_plain_marker', arguments[1])
         .then(() => a.storage.set('tavily_user_api_key', arguments[0]))
         .then(
           () => done({ ok: true, local: localStorage.getItem('tavily_user_api_key') }),
           (e) => done({ ok: false, error: String(e) }))`,
      [secret, marker],
    )
    assert(r.ok, `storage.set: ${r.error}`)
    assertEq(r.local, null, 'local storage value')
    const lookup = spawnSync('secret-tool', ['lookup', 'key', 'tavily_user_api_key'], { env, encoding: 'utf8' })
    assertEq(lookup.stdout, secret, 'secret-tool lookup')
    // Local storage is on disk once the plain value written just before is; search it all then.
    const web = path.join(dataDir, 'webview')
    const holding = (text) =>
      filesUnder(web).filter((f) => {
        const bytes = fs.readFileSync(f)
        return bytes.includes(Buffer.from(text, 'utf8')) || bytes.includes(Buffer.from(text, 'utf16le'))
      })
    await eventually(async () => holding(marker).length > 0, `the plain value on disk under ${web}`)
    assertEq(holding(secret), [], 'files holding the secret')
    spawnSync('secret-tool', ['clear', 'key', 'tavily_user_api_key'], { env })
    await driver.execute("localStorage.removeItem('e2e_plain_marker'); return true")
  })

  await test('an editor window runs the start-up itself and clears keys of closed editor windows', async () => {
    const gone = `editor-${Date.now() - 60000}`
    await driver.execute(
      "localStorage.setItem('MD__' + arguments[0] + '__theme', 'w002'); localStorage.setItem('MD__e2e_main_key', '1'); return true",
      [gone],
    )
    const label = `editor-${Date.now()}`
    const created = await invoke('plugin:webview|create_webview_window', {
      options: { label, url: `/?newFile=true&sid=${encodeURIComponent(label)}`, width: 800, height: 600, center: true },
    })
    assertEq(created, { ok: true, value: { label } }, 'create editor window')
    try {
      await eventually(
        async () => driver.execute("return localStorage.getItem('MD__' + arguments[0] + '__theme') === null", [gone]),
        'keys of the closed window removed by the new window',
      )
      assertEq(await driver.execute("return localStorage.getItem('MD__e2e_main_key')"), '1', "main window's key kept")
    } finally {
      await invoke('plugin:window|destroy', { label })
      await driver.execute("localStorage.removeItem('MD__e2e_main_key'); return true")
    }
  })
}
