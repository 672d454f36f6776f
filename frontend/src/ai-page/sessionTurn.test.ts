import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { chat, FakeModelServer, textReply, type Reply } from '../agent/testing/fakeModelServer'
import { providersAt, serviceWith } from '../agent/testing/providerFixtures'
import { startAgentRun } from '../agent/tools/headless'
import { useAgentSessionStore } from '../agent/tools/sessions'

vi.spyOn(console, 'debug').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

let server: FakeModelServer
beforeEach(async () => {
  localStorage.clear()
  setActivePinia(createPinia())
  server = await new FakeModelServer().start()
})
afterEach(async () => {
  vi.doUnmock('../agent/tools/headless')
  await server.stop()
})

// The session turn of the hub and the chat bridge, on a model service of the test's own.
async function turn(reply: Reply) {
  server.script(reply)
  const { service } = serviceWith(providersAt(server.origin))
  vi.resetModules()
  vi.doMock('../agent/tools/headless', async (original) => {
    const real = await original<typeof import('../agent/tools/headless')>()
    return { ...real, startAgentRun: (input: Parameters<typeof startAgentRun>[0]) => real.startAgentRun({ ...input, providerService: service }) }
  })
  const { runSessionTurn } = await import('./sessionTurn')
  const { useAgentSessionStore: store } = await import('../agent/tools/sessions')
  const session = store().createSession({ title: 't', model: 'deepseek-v4-flash', source: 'hub' }, false)
  const result = await runSessionTurn({ sessionId: session.id, text: '每日简报', model: 'deepseek-v4-flash', webSearch: false, thinking: false, systemDirective: '' })
  return { result, shown: store().sessions.find((s) => s.id === session.id)!.messages.at(-1)!.content }
}

it.each<[string, Reply, string, string]>([
  ['an answer', textReply('今日要点'), '今日要点', '今日要点'],
  ['no answer at all', { sse: [chat.finish('stop', { prompt_tokens: 5, completion_tokens: 0 })] }, '', '已处理。'],
])('a session turn with %s delivers only what the model said', async (_, reply, delivered, shown) => {
  const r = await turn(reply)
  expect([r.result.status, r.result.content, r.shown]).toEqual(['ready', delivered, shown])
})

it('the run itself says whether the model answered', async () => {
  server.script({ sse: [chat.finish('stop', { prompt_tokens: 5, completion_tokens: 0 })] }, textReply('好'))
  const { service } = serviceWith(providersAt(server.origin))
  const store = useAgentSessionStore()
  const empty = startAgentRun({ requestText: 'a', providerService: service })
  expect([(await empty.promise).content, empty.answered]).toEqual(['已处理。', false])
  const spoken = startAgentRun({ requestText: 'b', providerService: service })
  expect([(await spoken.promise).content, spoken.answered]).toEqual(['好', true])
  expect(store.sessions.length).toBe(2)
})
