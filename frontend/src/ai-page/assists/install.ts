// Hands the editor its agent-backed views: the docked agent panel and the AI configuration dialog.

import { defineAsyncComponent } from 'vue'
import { provideAgentViews } from '../../editor/actions/agentBridge'

/**
 * The docked panel with the built-in tools its runs offer. Outside the main window nothing else
 * registers them (the AI page, the hub and the bridge run there only), so they come with the panel.
 */
export async function loadAgentPanel() {
  const [panel, tools] = await Promise.all([import('./AgentEmbeddedPanel.vue'), import('../../agent/tools/builtin')])
  tools.registerBuiltinAiTools()
  return panel
}

export function provideEditorAgentViews(): void {
  provideAgentViews({
    panel: defineAsyncComponent(loadAgentPanel),
    aiConfig: defineAsyncComponent(() => import('./AiConfigDialog.vue')),
  })
}
