// What the editor's AI entries read at once (the text processor, the commit messages, the agent
// views) is provided at start, not once the page has been quiet: a palette entry used in the first
// seconds must not find it missing. Here the page never counts as quiet.

import { expect, it, vi } from 'vitest'

const started = vi.hoisted(() => new Set<string>())
vi.mock('./shell/pageIdle', () => ({ whenPageIdle: () => new Promise<void>(() => {}) }))
vi.mock('./agent/editorAi', () => ({ aiProcessor: {}, StreamingTextService: class {} }))
vi.mock('./editor/actions/aiTypesetting', () => ({ provideEditorTextProcessor: () => started.add('editor ai') }))
vi.mock('./features/git/commitAi', () => ({ provideCommitTextStreamer: () => started.add('commit ai') }))
vi.mock('./ai-page/assists/install', () => ({ provideEditorAgentViews: () => started.add('agent views') }))

it('the editor AI entries find the text processor, the commit messages and the agent views without a quiet page', async () => {
  const { startupHooks } = await import('./startup-hooks')
  await Promise.all([startupHooks.provideEditorAi, startupHooks.provideGitCommitAi, startupHooks.provideEditorAgentViews].map((start) => start!()))
  expect([...started].sort()).toEqual(['agent views', 'commit ai', 'editor ai'])
})
