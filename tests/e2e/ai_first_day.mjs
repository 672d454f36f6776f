// A writer's first day with the AI page, in a window of its own with a fresh profile whose core runs
// under the test rig (time-outs shortened by its time scale): the onboarding proves a service and
// the first message goes to exactly that service and model; streams that break, fall silent, send
// a malformed line or are cut keep the text already shown and say why in Chinese; and Kimi, whose
// calls go through the core, passes the onboarding's connection test and streams the first answer.

import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { chunk, completion, startModelServer } from './fake_model_server.mjs'
import { WebDriver, freePort } from './webdriver.mjs'

const KIMI_HOST = 'api.moonshot.test'
const TIME_SCALE = 0.1

// A certificate authority of this run and a certificate of the Kimi host signed by it.
function makeCertificates(dir) {
  const run = (args) => {
    const r = spawnSync('openssl', args, { cwd: dir, encoding: 'utf8' })
    if (r.status !== 0) throw new Error(`openssl ${args[0]} failed: ${r.stderr}`)
  }
  fs.writeFileSync(path.join(dir, 'host.ext'), `basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:${KIMI_HOST}\n`)
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Caldora e2e CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'host.key', '-out', 'host.csr', '-subj', `/CN=${KIMI_HOST}`])
  run(['x509', '-req', '-in', 'host.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'host.pem', '-days', '2', '-extfile', 'host.ext'])
  return { ca: path.join(dir, 'ca.pem'), key: fs.readFileSync(path.join(dir, 'host.key')), cert: fs.readFileSync(path.join(dir, 'host.pem')) }
}

const say = (text, model) => [chunk({ role: 'assistant', content: text }), { ...chunk({}, 'stop'), model }]

export async function aiFirstDayChecks({ test, binary, assert, assertEq, eventually, env }) {
  const profile = fs.mkdtempSync(path.join(env.HOME, 'first-day-'))
  const home = path.join(profile, 'home')
  fs.mkdirSync(home)
  const tls = makeCertificates(profile)
  const qwenReplies = []
  const kimiReplies = []
  const qwen = await startModelServer(qwenReplies)
  const kimi = await startModelServer(kimiReplies, { tls })
  const rig = path.join(profile, 'rig.json')
  fs.writeFileSync(rig, JSON.stringify({
    endpoints: { 'ai.moonshot': `https://${KIMI_HOST}` },
    connectTo: [`${KIMI_HOST}:443:127.0.0.1:${kimi.port}`],
    caFile: tls.ca,
    timeScale: TIME_SCALE,
  }))
  const profileEnv = {
    ...env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'), CALDORA_TEST_CONFIG: rig,
  }
  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: profileEnv, stdio: ['ignore', 'inherit', 'inherit'] })
  const driver = new WebDriver(`http://127.0.0.1:${port}`)

  const js = (script, args = []) => driver.execute(script, args)
  const call = (script, args) => driver.executeAsync(`const done = arguments[arguments.length - 1]; ${script}`, args)
  const store = (op, k, v) =>
    call(`const s = window.__CALDORA_AUTOMATION__.storage; Promise.resolve(arguments[0] === 'get' ? s.get(arguments[1]) : arguments[0] === 'set' ? s.set(arguments[1], arguments[2]) : s.remove(arguments[1])).then((v) => done({ ok: true, v: v ?? null }), (e) => done({ ok: false, e: String(e) }))`, [op, k, v])
  const typeInto = (testid, value) =>
    js(`const i = document.querySelector('[data-testid=' + arguments[0] + ']'); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true`, [testid, value])
  const clickText = (css, label) =>
    eventually(async () => js(`const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled); if (b) b.click(); return !!b`, [css, label]), `the button ${label}`)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const send = async (request) => {
    await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text: request })
    await driver.clickWhenFree('.cq-composer__send')
  }
  const lastAssistant = () => js(`
    const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')
    const m = all[all.length - 1]
    return m ? { id: m.dataset.messageId, status: m.dataset.status, text: m.querySelector('.cq-message-text')?.textContent?.trim() ?? '' } : null`)
  const activeSession = () => js(`const s = document.querySelector('.cq-session.is-active')
    return s ? { title: s.querySelector('.cq-session__title')?.textContent.trim(), meta: s.querySelector('.cq-session__meta')?.textContent.trim() } : null`)
  const newConversation = async () => {
    await driver.clickWhenFree('.cq-sidebar__new')
    await eventually(async () => js(`return !document.querySelector('[data-view="agent"] .cq-message')`), 'a new conversation')
  }

  // The onboarding from its start to the AI page, with one provider and its passed test.
  const onboard = async ({ provider, baseUrl, apiKey, passed }) => {
    await eventually(async () => js('return !!document.querySelector("[data-view=onboarding]") && !!window.__CALDORA_AUTOMATION__'), 'the onboarding')
    await driver.clickWhenFree('[data-testid=onboarding-quick-start]')
    await eventually(async () => js('return !!document.querySelector("[data-testid=onboarding-use-folder]")'), 'the workspace stage')
    await driver.clickWhenFree('[data-testid=onboarding-use-folder]')
    await eventually(async () => js('return document.querySelector("[data-view=onboarding]").dataset.stage === "provider" && !!document.querySelector("[data-testid=onboarding-test]")'), 'the provider stage')
    await driver.clickWhenFree(`[data-provider=${provider}]`)
    await typeInto('onboarding-base-url', baseUrl)
    await typeInto('onboarding-api-key', apiKey)
    const model = await js('return document.querySelector("[data-testid=onboarding-model]").value')
    await driver.clickWhenFree('[data-testid=onboarding-test]')
    const message = await eventually(async () => js('const m = document.querySelector("[data-testid=onboarding-test-message]"); return m && !document.querySelector("[data-testid=onboarding-test]").textContent.includes("测试中") ? { ok: m.classList.contains("is-success"), text: m.textContent.trim() } : null'), 'the connection test', 90000)
    assertEq(message, { ok: true, text: `${passed} / ${model} 连接成功` }, 'the connection test')
    await driver.clickWhenFree('[data-testid=onboarding-next]')
    await clickText('.cq-onboarding__start', '开始创作')
    await eventually(async () => js('return !document.querySelector("[data-view=onboarding]") && !!document.querySelector("#app [data-view=agent] .cq-composer")'), 'the AI page', 90000)
    return model
  }

  // The secrets live in the desktop's keyring, shared with the other windows' checks: kept and put back.
  const credentialKeys = ['cq_ai_providers_config', 'ai_config']
  let kept = null
  let started = false
  try {
    await test('first day: the onboarding proves a service, and the first message on the AI page goes to that service and model', async () => {
      await driver.waitReady()
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return !!document.querySelector("[data-view=onboarding]") && !!window.__CALDORA_AUTOMATION__'), 'the onboarding of a fresh profile')
      kept = []
      for (const k of credentialKeys) kept.push([k, (await store('get', k)).v])
      // A first start: no provider has a key yet.
      for (const k of credentialKeys) assertEq((await store('remove', k)).ok, true, `${k} removed`)
      await js('window.__e2eOldPage = true; location.reload(); return true')
      await eventually(async () => js('return !window.__e2eOldPage && document.readyState === "complete"'), 'the reloaded page')

      qwenReplies.push((body) => (body?.stream ? say('不该流式', body.model) : completion('连接测试成功', body?.model)))
      const model = await onboard({ provider: 'qwen', baseUrl: `${qwen.origin}/v1`, apiKey: 'sk-e2e-qwen', passed: '通义千问' })
      assertEq(qwen.requests.map((r) => [r.path, r.body.model, r.headers.authorization]), [['/v1/chat/completions', model, 'Bearer sk-e2e-qwen']], 'the connection test\'s call')
      // Nothing spoke up on its own while the writer was onboarding.
      assertEq([qwen.proactive.length, kimi.proactive.length], [0, 0], 'proactive calls during the onboarding')

      qwenReplies.push(say('你好，我在。', model))
      await send('你好')
      const answer = await eventually(async () => {
        const m = await lastAssistant()
        return m && m.status !== 'thinking' ? m : null
      }, 'the first answer', 90000)
      assertEq([answer.status, answer.text], ['ready', '你好，我在。'], 'the first answer')
      const turn = qwen.requests.at(-1)
      assertEq([turn.path, turn.body.model, turn.body.stream, turn.headers.authorization], ['/v1/chat/completions', model, true, 'Bearer sk-e2e-qwen'], 'the first message\'s call')
      assertEq((await activeSession()).title, '你好', 'the writer\'s own conversation')
    })
    if (!started) return

    await test('first day: a stream that breaks, falls silent, sends a malformed line or is cut keeps the text shown and says why in Chinese', async () => {
      const host = `127.0.0.1:${qwen.port}`
      const cases = [
        // The engine reads a connection dropped between two pieces (framing broken or not) as the
        // stream's end, so what says the answer is incomplete is the missing finish.
        { name: 'broken', reply: [chunk({ role: 'assistant', content: '春天来了，' }), 400, 'break'], said: '春天来了，', why: `通义千问 的回答没有正常结束（${host}），内容不完整` },
        { name: 'silent', reply: [chunk({ role: 'assistant', content: '开头' }), 'hang'], said: '开头', why: `通义千问 长时间没有返回新内容（${host}），已停止等待，回答不完整` },
        { name: 'malformed', reply: [chunk({ role: 'assistant', content: '第一句' }), { raw: 'data: {"choices": [\n\n' }, chunk({ content: '第二句' }), chunk({}, 'stop')], said: '第一句', why: `通义千问 返回了无法解析的数据（${host}）` },
        { name: 'cut', reply: [chunk({ role: 'assistant', content: '看起来完整的一句话。' }), 'cut'], said: '看起来完整的一句话。', why: `通义千问 的回答没有正常结束（${host}），内容不完整` },
      ]
      for (const c of cases) {
        await newConversation()
        qwenReplies.push(c.reply)
        await send(`写一段（${c.name}）`)
        const m = await eventually(async () => {
          const last = await lastAssistant()
          return last && last.status !== 'thinking' ? last : null
        }, `the ${c.name} turn to end`, 90000)
        assertEq(m.status, 'error', `${c.name}: the turn failed`)
        assert(m.text.startsWith(c.said), `${c.name}: the text already shown is kept: ${m.text}`)
        assert(m.text.endsWith(`回答中断：${c.why}`), `${c.name}: the reason in Chinese: ${m.text}`)
        assert((await activeSession()).meta.startsWith('失败'), `${c.name}: the session list says 失败`)
      }
    })

    await test('first day: Kimi through the core passes the onboarding\'s connection test and streams the first answer', async () => {
      await js('localStorage.removeItem("cq_onboarding_completed"); window.__e2eOldPage = true; location.reload(); return true')
      await eventually(async () => js('return !window.__e2eOldPage && document.readyState === "complete"'), 'the reloaded page')
      // A Kimi-like service: an event stream exactly when the body asks for one.
      const kimiLike = (text) => (body) => (body?.stream === true ? say(text, body.model) : completion(text, body?.model))
      kimiReplies.push(kimiLike('连接测试成功'))
      const model = await onboard({ provider: 'moonshot', baseUrl: `https://${KIMI_HOST}/v1`, apiKey: 'sk-e2e-kimi', passed: 'Kimi' })
      assertEq(kimi.requests.map((r) => [r.path, r.body.model, r.body.stream === true]), [['/v1/chat/completions', model, false]], 'the connection test went unstreamed')
      await newConversation()
      kimiReplies.push(kimiLike('月之暗面，你好。'))
      await send('你好，Kimi')
      const answer = await eventually(async () => {
        const m = await lastAssistant()
        return m && m.status !== 'thinking' ? m : null
      }, 'the Kimi answer', 90000)
      assertEq([answer.status, answer.text], ['ready', '月之暗面，你好。'], 'the Kimi answer')
      const turn = kimi.requests.at(-1)
      assertEq([turn.body.model, turn.body.stream, turn.headers.authorization], [model, true, 'Bearer sk-e2e-kimi'], 'the streamed turn')
    })
  } finally {
    if (started) {
      for (const [k, v] of kept ?? []) await store(v === null ? 'remove' : 'set', k, v ?? undefined).catch(() => {})
      await driver.deleteSession().catch(() => {})
    }
    driverProcess.kill('SIGTERM')
    qwen.server.closeAllConnections?.()
    kimi.server.closeAllConnections?.()
    qwen.server.close()
    kimi.server.close()
  }
}
