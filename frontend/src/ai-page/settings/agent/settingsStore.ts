// The agent settings record as the panels see it: read through the upgrade, every change
// written at once.

import { computed } from 'vue'
import { storage } from '../../../shell/storage'
import { AGENT_SETTINGS_KEY } from '../../pageSettings'
import { migrateAgentSettings, type CreationAgentSettings } from './agentSettings'

export function useAgentSettings() {
  const stored = storage.reactive<Record<string, unknown>>(AGENT_SETTINGS_KEY, {})
  const settings = computed(() => migrateAgentSettings(stored.value))
  function update(patch: Partial<CreationAgentSettings>) {
    stored.value = { ...migrateAgentSettings(stored.value), ...patch }
  }
  function replace(next: CreationAgentSettings) {
    stored.value = { ...next }
  }
  return { settings, update, replace }
}

/** Brings the stored record up to the current version (run when the AI page opens). */
export async function migrateStoredAgentSettings(): Promise<void> {
  try {
    const stored = await storage.getJSON<unknown>(AGENT_SETTINGS_KEY, null)
    const next = migrateAgentSettings(stored)
    if (JSON.stringify(next) !== JSON.stringify(stored)) await storage.setJSON(AGENT_SETTINGS_KEY, next)
  } catch (error) {
    console.warn('[Agent] 迁移 AI 创作设置失败:', error)
  }
}
