// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { USAGE_RECORDS_KEY, UsageStatsService, type UsageRecord } from '../services/usageStats'
import { runCreationAgent } from './loop'
import { aiToolRegistry } from './registry'
import { chat, FakeModelServer, textReply, toolReply } from './testing/fakeModelServer'
import { providersAt, serviceWith } from './testing/providerFixtures'
import { ledgerRecorder, setUsageRecorder } from './usage'

vi.spyOn(console, 'debug').mockImplementation(() => {})

// A silent read-only tool whose answer holds text that must stay out of the ledger.
aiToolRegistry.register({
  name: 'read_workspace_file',
  description: 'reads a file',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: { path: { type: 'string' } }, required: ['path'] },
  confirmationLevel: 'silent',
  execute: async () => ({ ok: true, data: { content: '草稿正文：机密的段落' } }),
})

let server: FakeModelServer
let values: Map<string, string>

beforeEach(async () => {
  server = await new FakeModelServer().start()
  values = new Map()
})
afterEach(async () => {
  setUsageRecorder(null)
  await server.stop()
})

function attachLedger() {
  const { service } = serviceWith(providersAt(server.origin))
  const ledger = new UsageStatsService({
    store: { read: async (k) => values.get(k) ?? null, write: async (k, v) => void values.set(k, v) },
    target: () => undefined,
  })
  setUsageRecorder(ledgerRecorder(ledger, async () => service))
  const stored = () => JSON.parse(values.get(USAGE_RECORDS_KEY) ?? '[]') as UsageRecord[]
  return { service, stored }
}

describe('usage of an agent run', () => {
  it('leaves one record per tool call and one for the reply, with its provider, tokens and cost, and no text', async () => {
    const { service, stored } = attachLedger()
    server.script(toolReply('c1', 'read_workspace_file', { path: 'a.md' }, '先读一下。'), textReply('读完了，要点如下。'))
    const result = await runCreationAgent({ model: 'deepseek-v4-flash', requestText: '总结 a.md 的私密内容', providerService: service })
    expect(result.usage).toEqual({ inputTokens: 30, outputTokens: 13 })
    await vi.waitFor(() => expect(stored()).toHaveLength(2), { timeout: 20_000 })

    const [tool, reply] = stored()
    expect(tool).toMatchObject({ kind: 'tool', model: 'read_workspace_file', provider: '工具', status: 'success', toolCallCount: 1 })
    expect(reply).toMatchObject({
      kind: 'chat', model: 'deepseek-v4-flash', provider: 'DEEPSEEK', providerLabel: 'DeepSeek', messageCount: 1,
      inputTokens: 30, outputTokens: 13, usageSource: 'provider',
    })
    expect(reply!.cost).toBeCloseTo((30 * 1 + 13 * 2) / 1_000_000, 12)
    const text = values.get(USAGE_RECORDS_KEY)!
    for (const secret of ['私密', '机密', '读完了', '先读一下', 'a.md']) expect(text).not.toContain(secret)
  })

  it('records a reply whose service reported no usage with zero tokens and a missing source', async () => {
    const { service, stored } = attachLedger()
    server.script({ sse: [chat.text('好的'), chat.finish('stop')] })
    const result = await runCreationAgent({ model: 'deepseek-v4-flash', requestText: '你好', providerService: service })
    expect(result.usage).toBeNull()
    await vi.waitFor(() => expect(stored()).toHaveLength(1), { timeout: 20_000 })
    expect(stored()[0]).toMatchObject({ kind: 'chat', inputTokens: 0, outputTokens: 0, cost: 0, usageSource: 'missing' })
  })

  it('a ledger that cannot be written never fails the run', async () => {
    const { service } = serviceWith(providersAt(server.origin))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const ledger = new UsageStatsService({ store: { read: async () => null, write: async () => { throw new Error('quota exceeded') } }, target: () => undefined })
    setUsageRecorder(ledgerRecorder(ledger, async () => service))
    server.script(textReply('好的'))
    await expect(runCreationAgent({ model: 'deepseek-v4-flash', requestText: '你好', providerService: service })).resolves.toMatchObject({ content: '好的' })
    await vi.waitFor(() => expect(warn.mock.calls.flat().join(' ')).toContain('quota exceeded'), { timeout: 20_000 })
  })
})
