// The window's proactive agent with its real sources: the shell's clipboard, the core's browser
// history and calendar commands, the memory profile, the sessions store and the default model.

import { watch } from 'vue'
import { aiService } from '../../agent/models'
import { aiProviderService, DEFAULT_MODEL_ID, providerHasKey } from '../../agent/providers'
import { useAgentSessionStore, type AgentMessage } from '../../agent/tools/sessions'
import { useEditorStore } from '../../editor/stores/editor'
import { docText } from '../../editor/codemirror/docText'
import { core } from '../../shell/coreCommands'
import { isInShell } from '../../shell/ipc'
import { onboardingRequired } from '../../shell/onboarding/gate'
import { clipboard } from '../../shell/services'
import type { Decision, ProactiveSettings } from './proactiveRules'
import { ProactiveService, type ProactiveMessage } from './proactiveService'

export const PROACTIVE_GREETING_EVENT = 'caldor:proactive-greeting'
const PROACTIVE_SESSION_TITLE = 'Caldora 主动消息'

let service: ProactiveService | null = null

async function readClipboardText(): Promise<string> {
  if (isInShell()) return clipboard.readText()
  return navigator.clipboard?.readText ? navigator.clipboard.readText() : ''
}

const defaultModel = async () => (await aiService.getConfig()).defaultModel || DEFAULT_MODEL_ID

// Only once the writer finished the first-run onboarding and the default model has a provider
// with its key: before that every call fails or is one the writer never asked to pay for.
async function canSpeak(): Promise<boolean> {
  if (onboardingRequired()) return false
  const resolved = await aiProviderService.resolveModel(await defaultModel())
  return Boolean(resolved && providerHasKey(resolved.provider))
}

async function generate(system: string, prompt: string): Promise<string> {
  const model = await defaultModel()
  // The model client loads with the first message written, not with the page.
  const [{ generateText }, { createAIProvider }] = await Promise.all([import('ai'), import('../../agent/modelClient')])
  const client = await createAIProvider({ model })
  const { text } = await generateText({ model: client.model as never, system, prompt, providerOptions: client.providerOptions as never })
  return text
}

function post(message: ProactiveMessage, decision: Decision): void {
  const sessions = useAgentSessionStore()
  const now = Date.now()
  let id = sessions.activeSessionId
  if (!id || !sessions.sessions.some((s) => s.id === id)) {
    id = sessions.createSession({ title: PROACTIVE_SESSION_TITLE, model: DEFAULT_MODEL_ID }, true).id
  }
  sessions.updateSession(id, (s) => {
    s.messages.push(message as unknown as AgentMessage)
    s.status = 'idle'
    s.updatedAt = now
  })
  window.dispatchEvent(new CustomEvent(PROACTIVE_GREETING_EVENT, { detail: { message, intent: decision } }))
}

function create(): ProactiveService {
  const sessions = useAgentSessionStore()
  return new ProactiveService({
    store: window.localStorage,
    now: () => Date.now(),
    random: () => Math.random(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    inShell: isInShell(),
    readClipboard: readClipboardText,
    browserHistory: async () => {
      const list = await core.proactiveRecentBrowserHistory({ hours: 2, limit: 50 })
      return Array.isArray(list) ? (list as never[]) : []
    },
    calendarEvents: async (startTs, endTs) => {
      const list = await core.macCalendarEvents({ startTs, endTs })
      return Array.isArray(list) ? (list as never[]) : []
    },
    readProfile: async () => {
      if (!isInShell()) return ''
      const answer = (await core.memoryReadFile({ name: 'profile.md' })) as unknown
      return typeof answer === 'string' ? answer : typeof (answer as { content?: unknown })?.content === 'string' ? (answer as { content: string }).content : ''
    },
    userMessages: () =>
      sessions.sessions.flatMap((s) => s.messages.filter((m) => m.role === 'user').map((m) => ({ content: String(m.content ?? ''), createdAt: m.createdAt }))),
    isBusy: () => {
      const active = sessions.sessions.find((s) => s.id === sessions.activeSessionId)
      return Boolean(active?.messages.some((m) => m.role === 'assistant' && m.status === 'thinking'))
    },
    generate,
    canSpeak,
    post,
  })
}

// The editor's text is an immutable document: a new document object means the text changed.
function followEditor(s: ProactiveService): void {
  const editor = useEditorStore()
  let lastDoc: unknown = null
  watch(
    () => editor.editor,
    (view) => {
      lastDoc = view?.state.doc ?? null
      if (view && s.followsEditor()) s.recordEditorActivity({ content: docText(view.state.doc), docChanged: false })
    },
    { immediate: true },
  )
  setInterval(() => {
    const view = editor.getEditorView()
    if (!view || view.state.doc === lastDoc || !s.followsEditor()) return
    lastDoc = view.state.doc
    s.recordEditorActivity({ content: docText(view.state.doc), docChanged: true })
  }, 2000)
}

export function initProactiveAgentService(): ProactiveService {
  if (service) return service
  service = create()
  service.start()
  followEditor(service)
  window.addEventListener('beforeunload', () => service?.stop())
  return service
}

function current(): ProactiveService {
  return service ?? create()
}

export const getProactiveSettings = (): ProactiveSettings => current().getSettings()
export const updateProactiveSettings = (patch: Partial<ProactiveSettings>) => current().updateSettings(patch)
export const resetProactiveMutedTypes = () => current().resetMutedTypes()
export const muteProactiveSignalType = (source: string, type: string) => current().muteSignalType(source, type)

export async function getBrowserHistoryPermissionStatus(): Promise<Record<string, unknown> | null> {
  if (!isInShell()) return null
  try {
    return (await core.proactiveBrowserHistoryPermissionStatus()) as Record<string, unknown>
  } catch (error) {
    console.warn('[ProactiveAgent] 检测浏览器历史权限失败:', error)
    return null
  }
}

export async function openBrowserHistoryPrivacySettings(): Promise<boolean> {
  if (!isInShell()) return false
  try {
    await core.proactiveOpenBrowserHistoryPrivacySettings()
    return true
  } catch (error) {
    console.warn('[ProactiveAgent] 打开浏览器历史授权设置失败:', error)
    return false
  }
}
