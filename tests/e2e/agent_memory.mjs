// The agent's memory in the real application: the model asks to remember a fact, the writer
// confirms, the fact lands in the native memory folder and facts database, and a later
// recall finds it there.

import { chunk, startModelServer } from './fake_model_server.mjs'

const call = (id, name, input) => [
  chunk({ role: 'assistant', tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(input) } }] }),
  chunk({}, 'tool_calls', { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 }),
]
const say = (text) => [chunk({ role: 'assistant', content: text }), chunk({}, 'stop', { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 })]

export async function agentMemoryChecks({ test, driver, invoke, assert, assertEq, eventually }) {
  await test('the agent remembers a confirmed fact in the memory folder and recalls it', async () => {
    const fact = '读者是独立开发者'
    const { server, requests, origin } = await startModelServer([
      call('m1', 'remember_fact', { fact, category: 'audience', tags: ['读者'] }),
      call('m2', 'recall_memory', { query: '独立开发者' }),
      say('记住了。'),
    ])
    try {
      await eventually(async () => driver.execute('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')
      const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-memory', enabled: true, protocol: 'openai-compatible', endpoint: origin, endpoints: { 'openai-compatible': origin } }]
      await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] })).then(() => done(true), (e) => done(String(e)))`,
        [providers],
      )
      const runId = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.agent().then((a) => { window.__memoryRuns = a; done(a.start(arguments[0])) }, (e) => done(String(e)))`,
        [{ model: 'deepseek-v4-flash', requestText: '记住：我的读者是独立开发者', sessionId: 'e2e-memory' }],
      )
      const state = () => driver.execute('return window.__memoryRuns.state(arguments[0])', [runId])
      const asking = await eventually(async () => {
        const s = await state()
        if (s.done) throw new Error(`run ended before asking: ${s.error}`)
        return s.confirmations.length ? s : null
      }, 'the confirmation to remember', 90000)
      assertEq(asking.confirmations, ['remember_fact#1'], 'confirmation asked')
      assertEq(await driver.execute('return window.__memoryRuns.answer(arguments[0], arguments[1], true)', [runId, 'remember_fact#1']), true, 'answered')
      const finished = await eventually(async () => ((await state()).done ? state() : null), 'the end of the run', 90000)
      assertEq([finished.error, finished.content], [null, '记住了。'], 'run result')

      const facts = await invoke('memory_read_file', { name: 'facts.md' })
      assert(facts.ok && new RegExp(`- \\[audience\\] ${fact}（\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}） #读者$`, 'm').test(facts.value.content), `facts.md: ${JSON.stringify(facts)}`)
      const stored = await invoke('memory_search', { input: { query: '独立开发者', limit: 5 } })
      assert(stored.ok && stored.value.some((f) => f.fact === fact && f.category === 'audience' && f.sessionId === 'manual'), `facts.db: ${JSON.stringify(stored)}`)
      const digest = await invoke('memory_read_file', { name: 'memory.md' })
      assert(digest.ok && digest.value.content.includes(`## 重要事实\n`) && digest.value.content.includes(fact), 'memory.md rebuilt')

      const recalled = finished.events.filter((e) => e.type === 'tool_call_finished').map((e) => e.invocation)
      assertEq(recalled.map((i) => [i.name, i.state]), [['remember_fact', 'output-available'], ['recall_memory', 'output-available']], 'tool cards')
      assert(recalled[1].output.data.result.includes(`- facts.db: [audience] ${fact} #读者`), `recall: ${JSON.stringify(recalled[1].output)}`)
      assertEq(requests.length, 3, 'model calls')
    } finally {
      server.closeAllConnections()
      server.close()
      await invoke('memory_clear_all', {})
    }
  })
}
