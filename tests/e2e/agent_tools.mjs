// The agent's tools in the real application, in a window of its own whose core reaches a fake
// search service through the test rig: a scripted model writes a project file, runs a shell
// command once it is approved, searches the web and schedules a hub reminder, which the hub
// then lists.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadedPageSettled } from './page_settled.mjs'
import { chunk, startModelServer, toolCall } from './fake_model_server.mjs'
import { bodyText } from './request_body.mjs'

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)))
}

async function bodyOf(req) {
  const body = await bodyText(req)
  return JSON.parse(body || 'null')
}

// The search service's API as the core calls it.
async function startSearchServer() {
  const requests = []
  const server = http.createServer(async (req, res) => {
    requests.push({ path: req.url, authorization: req.headers.authorization, body: await bodyOf(req) })
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({
      credits: 1,
      webpages: [
        { title: 'Caldora 5.0 发布说明', link: 'https://news.example/caldora-5', snippet: '新版带来了智能体工具。', date: '2026-12-01' },
        { title: '评测：Caldora', link: 'https://review.example/caldora', snippet: '一周使用体验。' },
      ],
    }))
  })
  return { server, requests, origin: await listen(server) }
}


export async function agentToolChecks({ test, driver, binary, assert, assertEq, eventually, home }) {
  await test('agent tools: a file, an approved shell command, a web search and a hub reminder', async () => {
    const project = fs.mkdtempSync(path.join(home, 'agent-tools-'))
    const search = await startSearchServer()
    const rig = path.join(project, '..', `${path.basename(project)}-rig.json`)
    fs.writeFileSync(rig, JSON.stringify({ endpoints: { 'research.metaso': search.origin }, settings: { 'metaso.api_key': 'e2e-metaso-key' } }))
    // The window's core reads the rig from its environment, which the driver does not pass on.
    const launcher = path.join(path.dirname(rig), `${path.basename(project)}-caldora.sh`)
    fs.writeFileSync(launcher, `#!/bin/sh\nCALDORA_TEST_CONFIG='${rig}' exec '${binary}' "$@"\n`, { mode: 0o755 })

    const content = '# 清单\n\n- 一\n- 二\n'
    const model = await startModelServer([
      toolCall('c1', 'write_workspace_file', { path: 'list.md', content }),
      toolCall('c2', 'run_shell_command', { command: 'grep -c "^- " list.md' }),
      toolCall('c3', 'search_web', { query: 'Caldora 新版' }),
      toolCall('c4', 'schedule_hub_task', { title: 'e2e 喝水提醒', prompt: '起来喝水', delayMinutes: 30 }),
      [chunk({ role: 'assistant', content: '都办好了。' }), chunk({}, 'stop')],
    ])
    let started = false
    try {
      await driver.newSession(launcher, ['--automation'])
      started = true
      await driver.setTimeouts({ script: 120000 })
      await eventually(async () => driver.execute(reloadedPageSettled).catch(() => false), 'the page')
      // Without the folder an earlier window left open, so no restore of it replaces this project.
      await driver.execute(`localStorage.removeItem('cq_workspace_root'); window.__e2eOldPage = true; location.reload(); return true`)
      await eventually(async () => driver.execute(reloadedPageSettled).catch(() => false), 'the reloaded page')
      const call = (script, args) => driver.executeAsync(`const done = arguments[arguments.length - 1]; ${script}`, args)
      const invoke = (cmd, args) =>
        call(`window.__CALDORA_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true, value: v ?? null }), (e) => done({ ok: false, error: String(e) }))`, [cmd, args])

      assertEq((await invoke('workspace_open', { root: project })).ok, true, 'project opened')
      assertEq(fs.realpathSync((await invoke('workspace_get_info', {})).value.root ?? ''), fs.realpathSync(project), 'the open project')
      const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-tools', enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
      const saved = await call(
        `window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] })).then(() => done(true), (e) => done(String(e)))`,
        [providers],
      )
      assertEq(saved, true, 'provider settings saved')

      const runId = await call(
        `window.__CALDORA_AUTOMATION__.agent().then((a) => { window.__toolRuns = a; done(a.start(arguments[0])) }, (e) => done(String(e)))`,
        [{ model: 'deepseek-v4-flash', requestText: '写清单、数条目、查新版消息，再提醒我喝水', sessionId: 'e2e-tools', webSearchEnabled: true }],
      )
      assertEq(typeof runId, 'number', `run started (${runId})`)
      const state = () => driver.execute('return window.__toolRuns.state(arguments[0])', [runId])
      const approve = async (key) => {
        const s = await eventually(async () => {
          const s = await state()
          if (s.done) throw new Error(`the run ended before asking for ${key}: ${s.error}`)
          return s.confirmations.includes(key) ? s : null
        }, `the confirmation ${key}`, 90000)
        assertEq(s.confirmations, [key], 'one confirmation waits')
        assertEq(await driver.execute('return window.__toolRuns.answer(arguments[0], arguments[1], true)', [runId, key]), true, `answered ${key}`)
      }
      await approve('write_workspace_file#1')
      await approve('run_shell_command#2')
      const finished = await eventually(async () => {
        const s = await state()
        return s.done ? s : null
      }, 'the end of the run', 120000)
      assertEq(finished.error, null, 'run error')
      assertEq(finished.content, '都办好了。', 'final answer')

      const outputs = Object.fromEntries(
        finished.events.filter((e) => e.type === 'tool_call_finished').map((e) => [e.invocation.name, e.invocation]),
      )
      assertEq(Object.keys(outputs), ['write_workspace_file', 'run_shell_command', 'search_web', 'schedule_hub_task'], 'tools run')
      for (const inv of Object.values(outputs)) assertEq([inv.name, inv.state], [inv.name, 'output-available'], `${inv.name}: ${inv.errorText ?? ''}`)

      assertEq(fs.readFileSync(path.join(project, 'list.md'), 'utf8'), content, 'file on disk')
      assertEq([outputs.run_shell_command.output.data.exitCode, outputs.run_shell_command.output.data.stdout], [0, '2\n'], 'shell command output')

      assertEq(search.requests.length, 1, 'one search request')
      assertEq([search.requests[0].path, search.requests[0].authorization, search.requests[0].body.q, search.requests[0].body.size], ['/api/v1/search', 'Bearer e2e-metaso-key', 'Caldora 新版', '10'], 'search request')
      assertEq(outputs.search_web.output.citations, [
        { title: 'Caldora 5.0 发布说明', url: 'https://news.example/caldora-5', source: 'metaso' },
        { title: '评测：Caldora', url: 'https://review.example/caldora', source: 'metaso' },
      ], 'citations')
      const toModel = JSON.parse(model.requests[3].body.messages.find((m) => m.role === 'tool' && m.tool_call_id === 'c3').content)
      assert(toModel.displayText.startsWith('1. Caldora 5.0 发布说明\nhttps://news.example/caldora-5\n新版带来了智能体工具。'), `search text: ${toModel.displayText}`)

      const tasks = await invoke('hub_list_cron_tasks', {})
      const task = tasks.value.find((t) => t.title === 'e2e 喝水提醒')
      assert(task, `the hub lists the reminder: ${JSON.stringify(tasks)}`)
      assertEq([task.prompt, task.deliveryMode, task.oneShot, task.intervalMinutes, task.enabled], ['起来喝水', 'notify', true, 30, true], 'hub task')
      assertEq(outputs.schedule_hub_task.output.displayText, '已创建一次性 Hub 提醒：e2e 喝水提醒。', 'hub tool text')
      assertEq((await invoke('hub_delete_cron_task', { id: task.id })).ok, true, 'reminder removed again')
      assert(!JSON.stringify(finished.events).includes('sk-e2e-tools'), 'no key in any event')
      await invoke('workspace_close', {})
    } finally {
      model.server.closeAllConnections()
      model.server.close()
      search.server.closeAllConnections()
      search.server.close()
      if (started) await driver.deleteSession().catch(() => {})
    }
  })
}
