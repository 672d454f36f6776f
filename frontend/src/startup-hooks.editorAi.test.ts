// What the editor's AI entries read at once (the text processor, the commit messages, the agent
// views) is provided at start, not once the page has been quiet: a palette entry used in the first
// seconds must not find it missing. Here the page never counts as quiet.

import { expect, it, vi } from 'vitest'

const started = vi.hoisted(() => new Set<string>())
const provided = vi.hoisted(() => ({ processor: null as any, streamer: null as any, modelClientLoads: 0 }))
vi.mock('./shell/pageIdle', () => ({ whenPageIdle: () => new Promise<void>(() => {}) }))
vi.mock('./agent/editorAi', () => {
  provided.modelClientLoads++
  return {
    aiProcessor: { convertSmart: async (text: string) => `排版:${text}`, summarize: async (text: string) => `摘要:${text}` },
    StreamingTextService: class {
      getDefaultModel = async () => 'deepseek-v4-flash'
    },
  }
})
vi.mock('./editor/actions/aiTypesetting', () => ({ provideEditorTextProcessor: (p: unknown) => (started.add('editor ai'), (provided.processor = p)) }))
vi.mock('./features/git/commitAi', () => ({ provideCommitTextStreamer: (s: unknown) => (started.add('commit ai'), (provided.streamer = s)) }))
vi.mock('./ai-page/assists/install', () => ({ provideEditorAgentViews: () => started.add('agent views') }))

it('the editor AI entries find the text processor, the commit messages and the agent views without a quiet page', async () => {
  const { startupHooks } = await import('./startup-hooks')
  await Promise.all([startupHooks.provideEditorAi, startupHooks.provideGitCommitAi, startupHooks.provideEditorAgentViews].map((start) => start!()))
  expect([...started].sort()).toEqual(['agent views', 'commit ai', 'editor ai'])
})

it('hands the editor text services that load the model client on their first call, not at start', async () => {
  const { startupHooks } = await import('./startup-hooks')
  await Promise.all([startupHooks.provideEditorAi!(), startupHooks.provideGitCommitAi!()])
  expect(provided.modelClientLoads).toBe(0)
  await expect(provided.processor.convertSmart('正文')).resolves.toBe('排版:正文')
  await expect(provided.processor.summarize('正文')).resolves.toBe('摘要:正文')
  await expect(provided.streamer.getDefaultModel()).resolves.toBe('deepseek-v4-flash')
  expect(provided.modelClientLoads).toBe(1)
})
