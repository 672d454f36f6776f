// The window's hub delivery: due rows announced by the hub (and found by the minute scan) are
// delivered one after another. Main window only; the hub's claim keeps a row from running twice.

import { registerBuiltinAiTools } from '../../agent/tools/builtin'
import { useAgentSessionStore } from '../../agent/tools/sessions'
import { core } from '../../shell/coreCommands'
import { isInShell, listen, windowLabel } from '../../shell/ipc'
import { addPrefix, storage } from '../../shell/storage'
import { toast } from '../../shell/toast'
import { runSessionTurn } from '../sessionTurn'
import { HubDeliveryQueue } from './hubDelivery'
import { useHubStore, type PendingArtifact } from './hubStore'

const SCAN_INTERVAL_MS = 60_000
let queue: HubDeliveryQueue | null = null

async function selectedModel(): Promise<string> {
  const raw = await storage.get(addPrefix('creation_agent_selected_model')).catch(() => null)
  try {
    const v = raw ? JSON.parse(raw) : null
    return typeof v === 'string' && v ? v : 'deepseek-v4-flash'
  } catch {
    return raw || 'deepseek-v4-flash'
  }
}

export function hubDeliveryQueue(): HubDeliveryQueue | null {
  return queue
}

export async function startHubDeliveryQueue(): Promise<HubDeliveryQueue | null> {
  if (queue || !isInShell() || windowLabel() !== 'main') return null
  registerBuiltinAiTools()
  const hub = useHubStore()
  const sessions = useAgentSessionStore()
  queue = new HubDeliveryQueue({
    claim: (id) => hub.claimPendingArtifact(id),
    complete: (input) => hub.completePendingArtifact(input),
    fail: (input) => hub.failPendingArtifact(input),
    refresh: () => hub.refresh(),
    rows: () => hub.pendingArtifacts,
    sendNotification: (title, body) => core.hubSendNotification({ title, body }),
    runTurn: async ({ row, text, systemDirective, manual }) => {
      const model = await selectedModel()
      const session = sessions.createSession({ title: row.title, model, source: 'hub' }, manual)
      return runSessionTurn({ sessionId: session.id, text, ownText: row.prompt, model, webSearch: true, systemDirective, thinking: false, retitle: true })
    },
    isCreating: () => {
      const active = sessions.sessions.find((s) => s.id === sessions.activeSessionId)
      return Boolean(active?.messages.some((m) => m.role === 'assistant' && m.status === 'thinking'))
    },
    toast: { info: (t) => toast.info(t), success: (t) => toast.success(t), error: (t) => toast.error(t) },
  })
  const q = queue
  await hub.refresh()
  q.scan()
  setInterval(() => void hub.refresh().then(() => q.scan()), SCAN_INTERVAL_MS)
  await listen<PendingArtifact>('caldor://hub-task-due', (event) => void q.onDue(event.payload))
  return q
}
