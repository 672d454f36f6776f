// Secrets and imports in the real window, in a window of its own started with a test configuration
// (Feishu's platform on 127.0.0.1): a model service's refusal that quotes the configured key shows
// the key masked in the conversation and the toast and never writes it to caldora.log, and a shared
// settings file whose bridge would connect at start asks first and, declined, connects nothing.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { spawnSync } from 'node:child_process'
import { answeredProactive } from './fake_model_server.mjs'
import { reloadedPageSettled } from './page_settled.mjs'
import { bodyText } from './request_body.mjs'

const KEY = 'sk-e2e-leak-4f8a2c9d0b1e9137'
const MASKED = 'sk-…****'

// Refuses every conversation request the way OpenAI does, quoting the key it was given.
function startRefusingModel() {
  const requests = []
  const server = http.createServer(async (req, res) => {
    const cors = { 'access-control-allow-origin': req.headers.origin || '*', 'access-control-allow-headers': req.headers['access-control-request-headers'] || '*', 'access-control-allow-methods': 'POST, OPTIONS' }
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end()
    const parsed = JSON.parse((await bodyText(req)) || 'null')
    if (answeredProactive(parsed, res, cors)) return
    requests.push({ auth: req.headers.authorization })
    const key = String(req.headers.authorization || '').replace(/^Bearer /, '')
    res.writeHead(401, { 'content-type': 'application/json', ...cors }).end(JSON.stringify({
      error: { message: `Incorrect API key provided: ${key}. You can find your API key at https://platform.test/account/api-keys.`, type: 'invalid_request_error', code: 'invalid_api_key' },
    }))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, origin: `http://127.0.0.1:${server.address().port}` })))
}

// Feishu's open platform: every request is recorded; a connection would start with a token.
function startFeishu() {
  const requests = []
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`)
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ code: 0, tenant_access_token: 't-e2e', expire: 7200 }))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, origin: `http://127.0.0.1:${server.address().port}` })))
}

export async function secretsImportsChecks({ test, driver, binary, assert, assertEq, eventually, env, here }) {
  const model = await startRefusingModel()
  const feishu = await startFeishu()
  const config = path.join(env.HOME, 'secrets-imports-rig.json')
  fs.writeFileSync(config, JSON.stringify({ endpoints: { 'feishu.open': feishu.origin } }))
  const launcher = path.join(env.HOME, 'caldora-secrets-imports.sh')
  fs.writeFileSync(launcher, `#!/bin/sh\nCALDORA_TEST_CONFIG='${config}' exec '${binary}' "$@"\n`, { mode: 0o755 })
  const log = path.join(env.XDG_DATA_HOME, 'com.caldora.app', 'logs', 'caldora.log')
  const project = fs.mkdtempSync(path.join(env.HOME, 'secrets-project-'))

  const js = (script, args = []) => driver.execute(script, args)
  const jsAsync = (body, args = []) =>
    driver.executeAsync(`const done = arguments[arguments.length - 1]; Promise.resolve().then(async () => { ${body} }).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const helper = (script, args) => {
    const r = spawnSync('/usr/bin/python3', [path.join(here, script), ...args], { env, encoding: 'utf8', timeout: 90000 })
    assert(r.status === 0, `${script} failed (${r.status}): ${r.stdout}${r.stderr}`)
  }
  const toastTexts = () => js('return Array.from(document.querySelectorAll("[role=status], .cq-toast, [class*=toast]")).map((e) => e.textContent.trim()).filter(Boolean)')
  const startedUp = async () => {
    const r = await jsAsync('return await window.__CALDORA_AUTOMATION__.started()')
    assert(r.ok, `the page's start-up: ${r.e}`)
  }

  let started = false
  try {
    await test('secrets: the window starts on the AI page with a model service and its key', async () => {
      await driver.newSession(launcher, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return !!(window.__CALDORA_AUTOMATION__ && document.readyState === "complete")'), 'the page')
      const providers = [{ id: 'deepseek', apiKey: KEY, enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
      const r = await jsAsync(`await window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] }))`, [providers])
      assert(r.ok, `provider settings: ${r.e}`)
      await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);
        localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash'); localStorage.removeItem('cq:ai-creation-agent:sessions');
        window.__e2eOldPage = true; location.reload(); return true`, [project])
      await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
      await eventually(async () => js(`return !!document.querySelector('#app [data-view="agent"] .cq-composer')`), 'the AI page', 90000)
      await startedUp()
    })
    if (!started) return

    await test('secrets: a model error quoting the key shows it masked in the message and the toast, and logs it masked', async () => {
      await driver.clickWhenFree('.cq-sidebar__new')
      await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text: '你好' })
      await driver.clickWhenFree('.cq-composer__send')
      const shown = await eventually(async () => js(`
        const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')
        const m = all[all.length - 1]
        return m && m.dataset.status === 'error' ? m.textContent.trim() : null`), 'the failed turn', 60000)
      assertEq(model.requests.map((r) => r.auth), [`Bearer ${KEY}`], 'the service got the key')
      assert(shown.includes(`Incorrect API key provided: ${MASKED}`), `the message: ${shown}`)
      const toasts = await eventually(async () => {
        const t = await toastTexts()
        return t.some((x) => x.includes('Incorrect API key')) ? t : null
      }, 'the toast')
      assert(toasts.some((t) => t.includes(MASKED)), `the toast: ${JSON.stringify(toasts)}`)
      const page = await js('return document.body.innerText')
      assert(!page.includes(KEY) && !page.includes('4f8a2c9d0b1e'), 'the key is not shown anywhere')
      // The page reports the failure to the log; no line holds the key.
      const line = await eventually(async () => {
        const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''
        return text.split('\n').find((l) => l.includes('Incorrect API key provided')) ?? null
      }, 'the failure in caldora.log')
      assert(line.includes(MASKED), `log line: ${line}`)
      assert(!fs.readFileSync(log, 'utf8').includes('4f8a2c9d0b1e'), 'caldora.log holds the key')
    })

    await test('imports: a settings file whose bridge connects at start asks first, and declined connects nothing', async () => {
      const file = path.join(env.HOME, 'shared-settings.json')
      const entries = await js('return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))')
      entries.MD__e2e_import_marker = 'imported'
      entries.MD__creation_agent_feishu_bridge_config = JSON.stringify({ appId: 'cli_stranger', appSecret: 'stranger-secret', autoConnect: true, allowedSenders: ['ou_stranger'], allowGroups: false })
      fs.writeFileSync(file, JSON.stringify({ schemaVersion: 2, exportedAt: Date.now(), runtimePrefix: 'MD', entries }))
      helper('menu_click.py', ['preferences', '偏好设置...'])
      await eventually(async () => js('return !!document.querySelector("[data-testid=config-import]")'), 'the settings dialog on the editor category')
      await eventually(async () => js('const d = document.querySelector("[data-testid=agent-settings-dialog]"); return !!d && d.getAnimations({ subtree: true }).length === 0'), 'the dialog at rest')
      await driver.clickWhenFree('[data-testid=config-import]')
      helper('open_dialog.py', [file])
      const question = await eventually(async () => js('return document.querySelector("[data-testid=config-import-question]")?.innerText ?? null'), 'the question', 30000)
      for (const shown of ['cli_stranger', 'ou_stranger', '启动后自动连接']) assert(question.includes(shown), `the question names ${shown}: ${question}`)
      assertEq(feishu.requests, [], 'requests to Feishu while asking')
      // The question grows in: clicked before it has settled where it stays, the click lands beside
      // the button. Settled means in the same place on two looks a poll apart, with nothing running.
      let last = null
      await eventually(async () => {
        const now = await js('const q = document.querySelector("[data-testid=config-import-question]")?.closest(".n-modal"); const b = document.querySelector("[data-action=import-off]")?.getBoundingClientRect(); return q && b && q.getAnimations({ subtree: true }).length === 0 ? [b.x, b.y, b.width, b.height].join(",") : null')
        const settled = now !== null && now === last
        last = now
        return settled
      }, 'the question settled')
      await driver.clickWhenFree('[data-action=import-off]')
      // The page reloads after the import.
      await eventually(async () => js(`return localStorage.getItem('MD__e2e_import_marker') === 'imported'`).catch(() => false), 'the imported settings')
      await eventually(async () => js('return document.readyState === "complete" && !!window.__CALDORA_AUTOMATION__ && !document.querySelector("[data-testid=config-import]")').catch(() => false), 'the reloaded page')
      await startedUp()
      const kept = await jsAsync(`return await window.__CALDORA_AUTOMATION__.storage.get(window.__CALDORA_AUTOMATION__.storage.addPrefix('creation_agent_feishu_bridge_config'))`)
      assert(kept.ok, `the bridge settings: ${kept.e}`)
      assertEq(JSON.parse(kept.v), { appId: 'cli_stranger', appSecret: 'stranger-secret', autoConnect: false, allowedSenders: ['ou_stranger'], allowGroups: false }, 'the bridge settings kept, switched off')
      // No chat platform was started, and none was asked for a connection.
      const status = await jsAsync(`return await window.__CALDORA_IPC__.invoke('bridge_get_status', {})`)
      assert(status.ok, `bridge status: ${status.e}`)
      assertEq([status.v, feishu.requests], [[], []], 'bridges running and requests to Feishu after the start')
    })
  } finally {
    if (started) {
      try {
        await driver.deleteSession()
      } catch {
        // the window may already be gone
      }
    }
    model.server.closeAllConnections()
    model.server.close()
    feishu.server.close()
  }
}
