// The agent's background services (the hub's queue, the chat bridge) load the model client, the
// loop and the tools: they must not start in the first frames after the first view, only once the
// page has been quiet, and then by themselves.

import { describe, expect, it, vi } from 'vitest'

const started = vi.hoisted(() => new Set<string>())
vi.mock('./ai-page/hub/start', () => ({ startHubDeliveryQueue: () => started.add('hub') }))
vi.mock('./ai-page/bridge/start', () => ({ initBridgeService: () => started.add('bridge') }))
vi.mock('./agent/editorAi', () => ({ aiProcessor: {}, StreamingTextService: class {} }))
vi.mock('./editor/actions/aiTypesetting', () => ({ provideEditorTextProcessor: () => started.add('editor ai') }))
vi.mock('./features/git/commitAi', () => ({ provideCommitTextStreamer: () => started.add('commit ai') }))
vi.mock('./ai-page/assists/install', () => ({ provideEditorAgentViews: () => started.add('agent views') }))

describe('the agent services at start-up', () => {
  it('wait until the page has been quiet, then start', async () => {
    const { startupHooks } = await import('./startup-hooks')
    const runs = [startupHooks.startHubDeliveryQueue, startupHooks.startBridgeService].map((start) => start!())
    // Long enough for a module import to resolve; the page has not been quiet that long.
    await new Promise((resolve) => setTimeout(resolve, 40))
    expect([...started]).toEqual([])
    await Promise.all(runs)
    expect([...started].sort()).toEqual(['bridge', 'hub'])
  })

})
