// End-to-end checks of the first start and the application's windows, in a window of its own with a
// fresh profile whose core reaches a fake model service and a fake update service through the test
// rig: the onboarding walked through, an editor window opened beside the main window, and updates
// found, refused with a wrong signature and staged with a right one.

import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { bodyText } from './request_body.mjs'

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)))
}

// A chat-completions service answering the connection test's one plain call: refused with 401 while
// `refuse` is set, else a completion.
async function startModelService() {
  const state = { refuse: true, requests: [] }
  const server = http.createServer(async (req, res) => {
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'POST, OPTIONS' }
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end()
    const body = await bodyText(req)
    const parsed = JSON.parse(body || 'null')
    state.requests.push({ path: req.url, authorization: req.headers.authorization, model: parsed?.model })
    if (state.refuse) {
      return res.writeHead(401, { 'content-type': 'application/json', ...cors }).end('{"error":{"message":"Authentication Fails (invalid api key)","type":"authentication_error"}}')
    }
    res.writeHead(200, { 'content-type': 'application/json', ...cors }).end(JSON.stringify({
      id: 'c1', object: 'chat.completion', created: 1, model: parsed?.model,
      choices: [{ index: 0, message: { role: 'assistant', content: '连接测试成功' }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 },
    }))
  })
  return { server, state, origin: await listen(server) }
}

// Minisign signatures (prehashed "ED" form) made the way the update service's signer makes them.
function minisignKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519')
  const id = Buffer.from('0102030405060708', 'hex')
  const pk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')
  const pubText = `untrusted comment: minisign public key 0807060504030201\n${Buffer.concat([Buffer.from('Ed'), id, pk]).toString('base64')}\n`
  const sign = (data) => {
    const sig = crypto.sign(null, crypto.createHash('blake2b512').update(data).digest(), privateKey)
    const trusted = 'timestamp:1765000000\tfile:caldora'
    const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey)
    const text = `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`
    return Buffer.from(text).toString('base64')
  }
  return { pubkey: Buffer.from(pubText).toString('base64'), sign }
}

// The update service: the check answers the current offer; the artifacts are served from /files.
async function startUpdateService(key) {
  const good = Buffer.concat([Buffer.from([0x7f]), Buffer.from('ELF caldora 5.1.0 e2e build\n')])
  const forged = Buffer.concat([Buffer.from([0x7f]), Buffer.from('ELF something else entirely\n')])
  const state = { offer: 'forged', checks: [], downloads: [] }
  let origin = ''
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    if (url.pathname === '/check') {
      state.checks.push({ query: url.search, accessKey: req.headers['x-accesskey'] ?? null })
      const notes = '## 新功能\n\n- 更快的**排版**\n<script>window.__e2eUpdateNotesRan = true</script><img src=x onerror="window.__e2eUpdateNotesRan = true">'
      // The forged offer signs other bytes than it serves.
      const signature = key.sign(state.offer === 'good' ? good : Buffer.from('the bytes that were signed'))
      return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({
        version: '5.1.0', notes, pub_date: '2026-12-01T00:00:00Z', url: `${origin}/files/${state.offer}`, signature,
      }))
    }
    if (url.pathname.startsWith('/files/')) {
      state.downloads.push(url.pathname)
      const bytes = url.pathname.endsWith('/good') ? good : forged
      return res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length }).end(bytes)
    }
    res.writeHead(404).end()
  })
  origin = await listen(server)
  return { server, state, origin, good }
}

// A system tray on the desktop for as long as the returned process runs.
async function startTrayHost(here, env) {
  const host = spawn('/usr/bin/python3', [path.join(here, 'tray_host.py')], { env, stdio: ['ignore', 'pipe', 'inherit'] })
  await new Promise((resolve, reject) => {
    host.stdout.on('data', (d) => String(d).includes('ready') && resolve())
    host.on('exit', (code) => reject(new Error(`the tray host ended with ${code}`)))
  })
  return host
}

export async function windowChecks({ test, driver, binary, assert, assertEq, eventually, env, here }) {
  // A profile of its own: the onboarding has never been completed here.
  const profile = fs.mkdtempSync(path.join(env.HOME, 'windows-profile-'))
  const home = path.join(profile, 'home')
  fs.mkdirSync(home)
  const installed = path.join(profile, 'Caldora.AppImage')
  fs.writeFileSync(installed, 'the installed build')
  const key = minisignKey()
  const model = await startModelService()
  const updates = await startUpdateService(key)
  const rig = path.join(profile, 'rig.json')
  // The installation carries one of the two payment images of the sponsorship dialog.
  const qr = path.join(here, '..', '..', 'share', 'icons', 'hicolor', '128x128', 'apps', 'com.caldora.app.png')
  fs.writeFileSync(rig, JSON.stringify({ settings: { 'updater.endpoint': `${updates.origin}/check`, 'updater.pubkey': key.pubkey, 'sponsorship.wechat_qr': qr } }))
  const launcher = path.join(profile, 'caldora.sh')
  // The installation the updater replaces is a stand-in file, never the binary under test.
  fs.writeFileSync(launcher, `#!/bin/sh
export HOME='${home}' XDG_DATA_HOME='${home}/.local/share' XDG_CONFIG_HOME='${home}/.config' XDG_CACHE_HOME='${home}/.cache'
export CALDORA_TEST_CONFIG='${rig}' APPIMAGE='${installed}'
exec '${binary}' "$@"
`, { mode: 0o755 })

  const js = (script, args) => driver.execute(script, args)
  const call = (script, args) => driver.executeAsync(`const done = arguments[arguments.length - 1]; ${script}`, args)
  const store = (op, k, v) =>
    call(`const s = window.__CALDORA_AUTOMATION__.storage; Promise.resolve(arguments[0] === 'get' ? s.get(arguments[1]) : arguments[0] === 'set' ? s.set(arguments[1], arguments[2]) : s.remove(arguments[1])).then((v) => done({ ok: true, v: v ?? null }), (e) => done({ ok: false, e: String(e) }))`, [op, k, v])
  const text = () => js('return document.body.innerText')
  const clickText = (css, label) =>
    eventually(async () => js(`const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled); if (b) b.click(); return !!b`, [css, label]), `the button ${label}`)
  const typeInto = (testid, value) =>
    js(`const i = document.querySelector('[data-testid=' + arguments[0] + ']'); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true`, [testid, value])

  const credentialKeys = ['cq_ai_providers_config', 'ai_config']
  let kept = null
  let started = false
  try {
    await test('windows: the onboarding of a fresh profile opens the workspace, tests a provider and only then makes its model the default', async () => {
      await driver.newSession(launcher, ['--automation'])
      started = true
      await driver.setTimeouts({ script: 120000 })
      await eventually(async () => js('return !!document.querySelector("[data-view=onboarding]") && !!window.__CALDORA_AUTOMATION__'), 'the onboarding')
      // The secrets live in the desktop's keyring, shared with the other windows' checks: kept and put back.
      kept = []
      for (const k of credentialKeys) kept.push([k, (await store('get', k)).v])
      assertEq((await store('set', 'ai_config', JSON.stringify({ defaultModel: 'e2e-previous-model' }))).ok, true, 'the previous default model')

      await driver.clickWhenFree('[data-testid=onboarding-quick-start]')
      const folder = path.join(home, 'Caldora')
      await eventually(async () => (await text()).includes(`当前目录：${folder}`), 'the default workspace folder')
      await driver.clickWhenFree('[data-testid=onboarding-use-folder]')
      await eventually(async () => js('return document.querySelector("[data-view=onboarding]").dataset.stage === "provider" && !!document.querySelector("[data-testid=onboarding-test]")'), 'the provider stage')
      assert(fs.statSync(folder).isDirectory(), 'the workspace folder exists')
      const info = await call(`window.__CALDORA_IPC__.invoke('workspace_get_info', {}).then((v) => done(v), (e) => done(String(e)))`)
      assertEq(fs.realpathSync(info?.root ?? ''), fs.realpathSync(folder), 'the open project')

      await driver.clickWhenFree('[data-provider=deepseek]')
      await typeInto('onboarding-base-url', `${model.origin}/`)
      // Other windows' checks may have left a key for this provider in the shared keyring.
      await typeInto('onboarding-api-key', '')
      assertEq(await js('return document.querySelector("[data-testid=onboarding-test]").disabled'), true, 'no key, no test')
      await typeInto('onboarding-api-key', 'sk-e2e-wrong')
      await driver.clickWhenFree('[data-testid=onboarding-test]')
      const refused = await eventually(async () => js('const m = document.querySelector("[data-testid=onboarding-test-message].is-error"); return m && m.textContent'), 'the failed test')
      assert(/401|Authentication/i.test(refused), `the failure message: ${refused}`)
      assertEq(await js('return document.querySelector("[data-testid=onboarding-next]").disabled'), true, 'next after a failure')
      assertEq(JSON.parse((await store('get', 'ai_config')).v).defaultModel, 'e2e-previous-model', 'the default model after a failed test')
      const saved = JSON.parse((await store('get', 'cq_ai_providers_config')).v).providers.find((p) => p.id === 'deepseek')
      assertEq([saved.enabled, saved.endpoint, saved.apiKey], [true, model.origin, 'sk-e2e-wrong'], 'the provider saved before its test')

      model.state.refuse = false
      await typeInto('onboarding-api-key', 'sk-e2e-right')
      await driver.clickWhenFree('[data-testid=onboarding-test]')
      const passed = await eventually(async () => js('const m = document.querySelector("[data-testid=onboarding-test-message].is-success"); return m && m.textContent'), 'the passed test')
      const tested = model.state.requests.at(-1)
      assertEq([tested.authorization, passed.endsWith(' 连接成功'), passed.startsWith('DeepSeek / ')], ['Bearer sk-e2e-right', true, true], 'the passed test')
      assertEq(JSON.parse((await store('get', 'ai_config')).v).defaultModel, tested.model, 'the default model after a passed test')

      await driver.clickWhenFree('[data-testid=onboarding-next]')
      await clickText('.cq-onboarding__start', '开始创作')
      await eventually(async () => js('return !document.querySelector("[data-view=onboarding]") && !!document.querySelector("#app [data-view]")'), 'the application views')
      assertEq(await js('return localStorage.getItem("cq_onboarding_completed")'), 'true', 'completion stored')
      // A later start of the window goes straight to the views.
      await js('window.__e2eOldPage = true; location.reload(); return true')
      await eventually(async () => js('return !window.__e2eOldPage && document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the reloaded page')
      assertEq(await js('return !!document.querySelector("[data-view=onboarding]")'), false, 'no onboarding after completion')
    })
    if (!started) return

    await test('windows: the main window starts hidden only while a tray shows, and the tray\'s 打开窗口 brings it back', async () => {
      const ipc = (cmd, args = {}) => call(`window.__CALDORA_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`, [cmd, args])
      const reloadWith = async (setup) => {
        await js(`${setup}; window.__e2eOldPage = true; location.reload(); return true`)
        await eventually(async () => js('return !window.__e2eOldPage && document.readyState === "complete" && !!document.querySelector("#app [data-view]") && !!window.__CALDORA_AUTOMATION__'), 'the reloaded page')
        // The tray icon is made at start; once it exists the start-up decision has been taken.
        await eventually(async () => (await ipc('plugin:tray|get_by_id', { id: 'caldora-tray' })).v !== null, 'the tray icon')
      }
      // The startup settings offer hiding at start only where a tray could bring the window back.
      const startupSettings = async () => {
        // The menu's listeners are installed while the page starts: a request heard by nobody yet
        // is made again, as a writer would click again.
        await eventually(async () => js(`if (!document.querySelector('[data-testid=agent-settings-dialog]')) window.dispatchEvent(new Event('open-settings'))
          const b = [...document.querySelectorAll('[data-testid=agent-settings-dialog] [data-settings-category]')].find((e) => /(^|:)startup$/.test(e.dataset.settingsCategory)); if (b) b.click(); return !!document.querySelector('[data-category=startup] [data-testid=auto-launch-switch]')`), 'the startup settings')
        const offered = await js('return !!document.querySelector("[data-testid=start-minimized-switch]")')
        return offered
      }
      const closeSettings = async () => {
        await js('document.querySelector(".cq-agent-settings__close").click(); return true')
        await eventually(async () => js('return !document.querySelector("[data-testid=agent-settings-dialog]")'), 'the settings to close')
      }
      const wanted = "localStorage.setItem(window.__CALDORA_AUTOMATION__.storage.addPrefix('startMinimizedToTrayEnabled'), 'true')"
      await reloadWith(wanted)
      assertEq([(await ipc('plugin:tray|host_present')).v, (await ipc('plugin:window|is_visible')).v], [false, true], 'no tray on the desktop: the window stays shown')
      assertEq(await startupSettings(), false, 'hiding at start offered without a tray')
      // Launch at login writes the desktop's autostart entry, and switching it off removes it.
      const entry = path.join(home, '.config', 'autostart', 'com.caldora.app.desktop')
      for (const on of [true, false]) {
        await js('document.querySelector("[data-testid=auto-launch-switch]").click(); return true')
        await eventually(async () => fs.existsSync(entry) === on, `the autostart entry ${on ? 'written' : 'removed'}`)
      }
      await closeSettings()
      const tray = await startTrayHost(here, { ...env, HOME: home })
      try {
        await reloadWith('')
        assertEq((await ipc('plugin:tray|host_present')).v, true, 'a tray on the desktop')
        await eventually(async () => (await ipc('plugin:window|is_visible')).v === false, 'the window hidden at start')
        // What the tray menu's "打开窗口" sends to the page.
        await js("window.__CALDORA_IPC__.emit('caldora://menu-item-click', 'show'); return true")
        await eventually(async () => (await ipc('plugin:window|is_visible')).v === true, 'the window shown again')
        assertEq(await startupSettings(), true, 'hiding at start offered with a tray')
        await closeSettings()
      } finally {
        tray.kill('SIGTERM')
        await js(`localStorage.removeItem(window.__CALDORA_AUTOMATION__.storage.addPrefix('startMinimizedToTrayEnabled')); return true`)
        await ipc('plugin:window|show')
      }
    })

    await test('windows: 新建窗口 opens an editor window beside the main window', async () => {
      await eventually(async () => js(`const b = document.querySelector('.cq-creation-page__to-editor'); if (b) b.click(); return !!document.querySelector('[data-view="editor"] .cm-content')`), 'the editor', 90000)
      // Under load a click during the flyout's transition can be missed: again until the entry shows.
      await eventually(async () => {
        if (!(await js('return !!document.querySelector("[data-testid=flyout-more-file]")'))) await driver.clickWhenFree('[data-testid=sidebar-more]')
        else await driver.clickWhenFree('[data-testid=flyout-more-file]')
        return js('return !!document.querySelector("[data-testid=new-window]")')
      }, 'the file flyout')
      await driver.clickWhenFree('[data-testid=new-window]')
      const labels = await eventually(async () => {
        const r = await call(`window.__CALDORA_IPC__.invoke('plugin:window|get_all_windows', {}).then(done, (e) => done(String(e)))`)
        return Array.isArray(r) && r.length === 2 ? r : null
      }, 'the second window')
      assertEq(labels[0], 'main', 'the main window stays')
      assert(/^editor-\d+$/.test(labels[1]), `the editor window's label: ${labels[1]}`)
      const closed = await call(`window.__CALDORA_IPC__.invoke('plugin:window|destroy', { label: arguments[0] }).then(() => done(true), (e) => done(String(e)))`, [labels[1]])
      assertEq(closed, true, 'the editor window closed')
    })

    await test('windows: 赞助 in the help panel shows the sponsorship text and the payment image the installation carries', async () => {
      await eventually(async () => {
        if (!(await js('return !!document.querySelector(".cq-flyout") && [...document.querySelectorAll(".cq-flyout button")].some((b) => b.textContent.trim() === "赞助")'))) await driver.clickWhenFree('[data-testid=sidebar-help]')
        return js('const b = [...document.querySelectorAll(".cq-flyout button")].find((b) => b.textContent.trim() === "赞助"); if (b) b.click(); return !!document.querySelector("[data-testid=fund-dialog]")')
      }, 'the sponsorship dialog')
      assert((await js('return document.querySelector("[data-testid=fund-dialog]").textContent')).includes('欢迎赞助支持'), 'the sponsorship text')
      const images = await eventually(async () => {
        const shown = await js('return [...document.querySelectorAll("[data-testid=fund-dialog] figure")].map((f) => [f.querySelector("figcaption").textContent, f.querySelector("img").complete && f.querySelector("img").naturalWidth])')
        return shown.length && shown.every(([, w]) => w > 0) ? shown : null
      }, 'the payment image')
      assertEq(images, [['微信支付', 128]], 'the payment images')
      await clickText('[data-testid=fund-dialog] button', '关闭')
      await eventually(async () => js('return !document.querySelector("[data-testid=fund-dialog]")'), 'the dialog closed')
    })

    await test('windows: an update whose signature does not match is refused, a signed one is staged for the restart', async () => {
      // The sidebar's silent check finds the update and shows the badge.
      await driver.clickWhenFree('[data-testid=update-badge]', 90000)
      await eventually(async () => (await text()).includes('发现新版本可用'), 'the found update')
      assertEq(await js('return document.querySelector(".cq-update__versions").textContent'), '5.0.1 → 5.1.0', 'the versions')
      assertEq(await js('return document.querySelector(".cq-update__notes strong")?.textContent'), '排版', 'the notes as Markdown')
      assertEq(await js('return window.__e2eUpdateNotesRan === undefined && !document.querySelector(".cq-update__notes script")'), true, 'the notes ran nothing')
      assertEq(updates.state.checks[0].query.includes('versionName=5.0.1'), true, 'the running version in the check')

      await clickText('[data-testid=update-dialog] button', '立即下载')
      const refused = await eventually(async () => js('const e = document.querySelector("[data-testid=update-dialog] .cq-update__error"); return e && e.textContent'), 'the refusal')
      assertEq(refused, '更新签名无效: 文件与签名不符', 'the refusal')
      assertEq(fs.readFileSync(installed, 'utf8'), 'the installed build', 'the installation after the refusal')

      // Closing the dialog after the failure starts over; the next check finds the signed build.
      updates.state.offer = 'good'
      await clickText('[data-testid=update-dialog] button', '×')
      await eventually(async () => js('return !document.querySelector("[data-testid=update-dialog]")'), 'the dialog closed')
      await call(`window.__CALDORA_AUTOMATION__.pinia._s.get('updater').openDialog(); done(true)`)
      await eventually(async () => (await text()).includes('发现新版本可用'), 'the update found again')
      await clickText('[data-testid=update-dialog] button', '立即下载')
      await eventually(async () => (await text()).includes('更新已下载完成'), 'the staged update', 90000)
      assertEq(await js('return document.querySelector("[data-testid=update-dialog] .cq-update__bar") === null'), true, 'no progress bar once ready')
      assert(fs.readFileSync(installed).equals(updates.good), 'the verified build replaced the installation')
      assert(fs.statSync(installed).mode & 0o100, 'the installation is executable')
      assertEq(updates.state.downloads, ['/files/forged', '/files/good'], 'the downloads')
    })
  } finally {
    model.server.close()
    updates.server.close()
    if (started) {
      for (const [k, v] of kept ?? []) await store(v === null ? 'remove' : 'set', k, v ?? undefined).catch(() => {})
      await driver.deleteSession()
    }
  }
}
