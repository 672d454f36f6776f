// An agent run in the real application: the page calls a scripted model service on 127.0.0.1,
// the model asks for write_workspace_file, the confirmation is answered, the file lands in the
// open project and the final answer streams back.

import fs from 'node:fs'
import path from 'node:path'
import { chunk, startModelServer } from './fake_model_server.mjs'

export async function agentRunChecks({ test, driver, invoke, assert, assertEq, eventually, home }) {
  await test('an agent run writes a file after confirmation and streams its answer', async () => {
    const project = fs.mkdtempSync(path.join(home, 'agent-project-'))
    const content = '# 大纲\n\n1. 开头\n2. 结尾\n'
    const { server, requests, origin } = await startModelServer([
      [
        chunk({ role: 'assistant', content: '我先把大纲写进文件。' }),
        chunk({ tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'write_workspace_file', arguments: '' } }] }),
        chunk({ tool_calls: [{ index: 0, function: { arguments: JSON.stringify({ path: 'outline.md', content }) } }] }),
        chunk({}, 'tool_calls', { prompt_tokens: 50, completion_tokens: 20, total_tokens: 70 }),
      ],
      [
        chunk({ role: 'assistant', content: '已写入 ' }), 200,
        chunk({ content: '`outline.md`，' }), 200,
        chunk({ content: '共两节。' }),
        chunk({}, 'stop', { prompt_tokens: 80, completion_tokens: 10, total_tokens: 90 }),
      ],
    ])
    try {
      // The page hands out its automation handle once its storage is ready.
      await eventually(async () => driver.execute('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')
      const opened = await invoke('workspace_open', { root: project })
      assert(opened.ok, `workspace_open: ${JSON.stringify(opened)}`)
      const providers = [{
        id: 'deepseek', apiKey: 'sk-e2e-agent', enabled: true, protocol: 'openai-compatible',
        endpoint: origin, endpoints: { 'openai-compatible': origin },
      }]
      const saved = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] }))
           .then(() => done({ ok: true, plain: localStorage.getItem('cq_ai_providers_config') }), (e) => done({ ok: false, error: String(e) }))`,
        [providers],
      )
      assertEq(saved, { ok: true, plain: null }, 'provider settings go to the credential store, not local storage')

      const runId = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.agent().then((a) => { window.__agentRuns = a; done(a.start(arguments[0])) }, (e) => done(String(e)))`,
        [{ model: 'deepseek-v4-flash', requestText: '把这篇文章的大纲写进 outline.md', sessionId: 'e2e-session' }],
      )
      assertEq(typeof runId, 'number', `run started (${runId})`)
      const state = () => driver.execute('return window.__agentRuns.state(arguments[0])', [runId])

      const asking = await eventually(async () => {
        const s = await state()
        if (s.done) throw new Error(`run ended before asking: ${s.error}`)
        return s.confirmations.length ? s : null
      }, 'the confirmation request', 90000)
      assertEq(asking.confirmations, ['write_workspace_file#1'], 'confirmations waiting')
      const announced = asking.events.find((e) => e.type === 'confirmation_required')
      assertEq([announced.toolName, announced.input], ['write_workspace_file', { path: 'outline.md', content }], 'announcement')
      assert(!fs.existsSync(path.join(project, 'outline.md')), 'nothing written before the answer')

      assertEq(await driver.execute('return window.__agentRuns.answer(arguments[0], arguments[1], true)', [runId, 'write_workspace_file#1']), true, 'answered')
      const finished = await eventually(async () => {
        const s = await state()
        return s.done ? s : null
      }, 'the end of the run', 90000)
      assertEq(finished.error, null, 'run error')
      assertEq(fs.readFileSync(path.join(project, 'outline.md'), 'utf8'), content, 'file on disk')
      assertEq(finished.content, '我先把大纲写进文件。\n\n已写入 `outline.md`，共两节。', 'final answer')

      const deltas = finished.events.filter((e) => e.type === 'text_delta').map((e) => e.delta)
      assertEq(deltas, ['我先把大纲写进文件。', '\n\n已写入 ', '`outline.md`，', '共两节。'], 'streamed deltas')
      const tool = finished.events.find((e) => e.type === 'tool_call_finished')
      assertEq([tool.invocation.state, tool.invocation.output.ok], ['output-available', true], 'tool card')
      assertEq(finished.events.at(-1).type, 'done', 'last event')
      assertEq(finished.events.at(-1).usage, { inputTokens: 130, outputTokens: 30 }, 'usage')

      assertEq(requests.length, 2, 'model calls')
      assertEq(requests[0].headers.authorization, 'Bearer sk-e2e-agent', 'key sent as a bearer token')
      const toolMessage = requests[1].body.messages.find((m) => m.role === 'tool')
      assertEq(toolMessage.tool_call_id, 'call_1', 'tool result returned to the model')
      assertEq(JSON.parse(toolMessage.content).ok, true, 'tool result')
      assert(!JSON.stringify(finished.events).includes('sk-e2e-agent'), 'no key in any event')
    } finally {
      server.closeAllConnections()
      server.close()
      await invoke('workspace_close', {})
    }
  })
}
