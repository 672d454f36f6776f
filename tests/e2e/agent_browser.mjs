// The agent's browser tools in the real application, in a window of its own whose core runs under
// the test rig: a public-looking page of a ".test" name is opened through the rig's routes, while
// a local file, a loopback page and a redirect from the public page to the loopback one are all
// refused, and nothing of them reaches the model.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadedPageSettled } from './page_settled.mjs'
import { chunk, startModelServer, toolCall } from './fake_model_server.mjs'

const SECRET = 'e2e-browser-secret-7f3a'

// One server for both names: "page.test" reaches it through the rig's route, the loopback
// address directly.
function startPageServer() {
  const requests = []
  const server = http.createServer((req, res) => {
    requests.push(req.url)
    const page = (title, body) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(`<!doctype html><title>${title}</title><p>${body}</p>`)
    if (req.url === '/page') page('公开页面', '你好，浏览器')
    else if (req.url === '/secret') page('Secret', SECRET)
    else if (req.url === '/to-loopback') res.writeHead(302, { location: `http://127.0.0.1:${server.address().port}/secret` }).end()
    else res.writeHead(404).end()
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })))
}


export async function agentBrowserChecks({ test, driver, binary, assert, assertEq, eventually, home }) {
  await test('agent browser: a public page opens; a local file, a loopback page and a redirect to it are refused', async () => {
    const dir = fs.mkdtempSync(path.join(home, 'agent-browser-'))
    const keyFile = path.join(dir, 'id_ed25519')
    fs.writeFileSync(keyFile, `${SECRET}\n`)
    const pages = await startPageServer()
    const loopback = `http://127.0.0.1:${pages.port}/secret`
    const rig = path.join(dir, 'rig.json')
    fs.writeFileSync(rig, JSON.stringify({ resolve: { 'page.test': ['93.184.216.34'] }, connectTo: [`page.test:80:127.0.0.1:${pages.port}`] }))
    const launcher = path.join(dir, 'caldora.sh')
    fs.writeFileSync(launcher, `#!/bin/sh\nCALDORA_TEST_CONFIG='${rig}' exec '${binary}' "$@"\n`, { mode: 0o755 })

    const id = 'e2e-guarded'
    const model = await startModelServer([
      toolCall('b1', 'browser_create_session', { sessionId: id, url: 'http://page.test/page', headless: true }),
      toolCall('b2', 'browser_navigate', { sessionId: id, url: `file://${keyFile}` }),
      toolCall('b3', 'browser_navigate', { sessionId: id, url: loopback }),
      toolCall('b4', 'browser_navigate', { sessionId: id, url: 'http://page.test/to-loopback' }),
      toolCall('b5', 'browser_snapshot', { sessionId: id }),
      toolCall('b6', 'browser_close_session', { sessionId: id }),
      [chunk({ role: 'assistant', content: '看完了。' }), chunk({}, 'stop')],
    ])
    let started = false
    try {
      await driver.newSession(launcher, ['--automation'])
      started = true
      await driver.setTimeouts({ script: 120000 })
      await eventually(async () => driver.execute(reloadedPageSettled).catch(() => false), 'the page')
      const call = (script, args) => driver.executeAsync(`const done = arguments[arguments.length - 1]; ${script}`, args)
      const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-browser', enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
      const saved = await call(
        `window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] })).then(() => done(true), (e) => done(String(e)))`,
        [providers],
      )
      assertEq(saved, true, 'provider settings saved')
      const runId = await call(
        `window.__CALDORA_AUTOMATION__.agent().then((a) => { window.__browserRuns = a; done(a.start(arguments[0])) }, (e) => done(String(e)))`,
        [{ model: 'deepseek-v4-flash', requestText: '打开这几个页面看看', sessionId: 'e2e-browser' }],
      )
      assertEq(typeof runId, 'number', `run started (${runId})`)
      const finished = await eventually(async () => {
        const s = await driver.execute('return window.__browserRuns.state(arguments[0])', [runId])
        return s.done ? s : null
      }, 'the end of the run', 120000)
      assertEq(finished.error, null, 'run error')
      assertEq(finished.content, '看完了。', 'final answer')

      const results = finished.events.filter((e) => e.type === 'tool_call_finished').map((e) => e.invocation)
      assertEq(results.map((inv) => inv.name), ['browser_create_session', 'browser_navigate', 'browser_navigate', 'browser_navigate', 'browser_snapshot', 'browser_close_session'], 'tools run')
      const [created, file, local, redirected, snapshot, closed] = results
      assertEq([created.state, created.output.data.title, created.output.data.url], ['output-available', '公开页面', 'http://page.test/page'], `the public page: ${created.errorText ?? ''}`)
      assertEq([file.state, file.errorText], ['output-error', '仅支持 http/https URL'], 'the local file is refused')
      assertEq([local.state, local.errorText], ['output-error', '出于安全考虑，browser_navigate 不允许读取本机或内网地址'], 'the loopback page is refused')
      assertEq([redirected.state, redirected.errorText], ['output-error', '出于安全考虑，browser_navigate 不允许读取本机或内网地址'], 'the redirect to it is refused')
      assertEq([snapshot.state, snapshot.output.data.url], ['output-available', 'about:blank'], 'the refused redirect ends on a blank page')
      assertEq(closed.state, 'output-available', 'session closed')

      assert(pages.requests.includes('/page') && pages.requests.includes('/to-loopback'), `the public page was served: ${pages.requests}`)
      assert(!pages.requests.includes('/secret'), `the loopback page was never requested: ${pages.requests}`)
      const toModel = JSON.stringify(model.requests.map((r) => r.body.messages))
      assert(!toModel.includes(SECRET), 'nothing of the key file or the loopback page reached the model')
    } finally {
      model.server.closeAllConnections()
      model.server.close()
      pages.server.closeAllConnections()
      pages.server.close()
      if (started) await driver.deleteSession().catch(() => {})
    }
  })
}
