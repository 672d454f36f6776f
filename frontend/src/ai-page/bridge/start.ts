// The window's chat bridge: inbound Feishu events, the chat's agent session, replies through the
// core. It runs in the main window only, so each message is answered once.

import { getAllToolDefinitions } from '../../agent/catalog'
import { registerBuiltinAiTools } from '../../agent/tools/builtin'
import { useAgentSessionStore } from '../../agent/tools/sessions'
import { core } from '../../shell/coreCommands'
import { isInShell, listen, windowLabel } from '../../shell/ipc'
import { addPrefix, storage } from '../../shell/storage'
import { runSessionTurn } from '../sessionTurn'
import { BRIDGE_DEFAULT_MODEL, bridgeToolNames, normaliseInbound } from './bridgeRules'
import { readBridgeSettings } from './bridgeSettingsStore'
import { BridgeService } from './bridgeService'

const AGENT_SETTINGS_KEY = 'creation_agent_settings'
const SELECTED_MODEL_KEY = 'creation_agent_selected_model'

// The agent defaults a chat run starts from: short, conversational, no tool details or citations.
const BRIDGE_AGENT_DEFAULTS: Record<string, unknown> = {
  outputType: 'auto', writingStyle: 'conversational', defaultLength: 'short', markdownStructure: true, includeFormattingTips: false,
  webSearchMode: 'smart', runMode: 'fast', autoWebSearch: true, showToolDetails: false, sourcePolicy: 'balanced',
  contextCompression: 'balanced', forceSearchForFreshInfo: true, requireCitations: false, factCheckBeforePublish: false,
  allowClarifyingQuestions: true, defaultThinkingEnabled: false, defaultThinkingDepth: 'medium',
}

async function readJson(key: string): Promise<Record<string, unknown>> {
  try {
    const v = JSON.parse((await storage.get(addPrefix(key))) ?? '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {}
  } catch {
    return {}
  }
}

async function selectedModel(): Promise<string> {
  try {
    const raw = await storage.get(addPrefix(SELECTED_MODEL_KEY))
    if (!raw) return BRIDGE_DEFAULT_MODEL
    try {
      const v = JSON.parse(raw)
      return typeof v === 'string' && v ? v : BRIDGE_DEFAULT_MODEL
    } catch {
      return raw
    }
  } catch {
    return BRIDGE_DEFAULT_MODEL
  }
}

let started = false

export async function initBridgeService(): Promise<BridgeService | null> {
  if (started || !isInShell() || windowLabel() !== 'main') return null
  started = true
  registerBuiltinAiTools()
  const sessions = useAgentSessionStore()
  const service = new BridgeService({
    sendReply: async (platform, chatId, text) => String(await core.bridgeSendReply({ platform, chatId, text })),
    updateReply: async (platform, messageId, text) => void (await core.bridgeUpdateReply({ platform, messageId, text })),
    run: async (request) => {
      const turn = await runSessionTurn(request)
      return { ...turn, status: turn.status === 'error' ? 'error' : 'ready' }
    },
    sessions: {
      find: (id) => sessions.sessions.some((s) => s.id === id),
      findByKey: (key) => sessions.sessions.find((s) => s.bridgeSessionKey === key)?.id ?? null,
      create: ({ title, model, bridgeSessionKey }) => sessions.createSession({ title, model, bridgeSessionKey }, false).id,
      modelOf: (id) => sessions.sessions.find((s) => s.id === id)?.model ?? null,
    },
    settings: readBridgeSettings,
    agentSettings: async () => {
      const settings: Record<string, unknown> = { ...BRIDGE_AGENT_DEFAULTS, ...(await readJson(AGENT_SETTINGS_KEY)), autoSaveDrafts: false, includeCurrentDocument: false, includeWorkspaceContext: false }
      // A stored selection narrows the chat's tools; none stored leaves the bridge's own list.
      const names = Array.isArray(settings.searchToolNames) ? (settings.searchToolNames as string[]).filter((n) => typeof n === 'string') : undefined
      return { settings, model: await selectedModel(), toolNames: bridgeToolNames(getAllToolDefinitions(), names) }
    },
  })
  await listen('caldor://bridge-inbound', (event) => {
    const message = normaliseInbound(event.payload)
    if (message) service.receive(message).catch((error) => console.error('[Bridge] 处理飞书消息失败:', error))
  })
  const saved = await readBridgeSettings()
  if (saved.autoConnect && saved.appId.trim() && saved.appSecret.trim()) {
    core.bridgeConnectFeishu({ appId: saved.appId, appSecret: saved.appSecret }).catch((error) => console.error('[Bridge] 飞书自动连接失败:', error))
  }
  return service
}
