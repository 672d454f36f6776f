// Hands the editor its agent-backed views: the docked agent panel and the AI configuration dialog.

import { defineAsyncComponent } from 'vue'
import { provideAgentViews } from '../../editor/assists/agentBridge'

export function provideEditorAgentViews(): void {
  provideAgentViews({
    panel: defineAsyncComponent(() => import('./AgentEmbeddedPanel.vue')),
    aiConfig: defineAsyncComponent(() => import('./AiConfigDialog.vue')),
  })
}
