// What the assists room hangs on the editor page: the agent's right-hand panel, its layer over the
// editor (selection toolbar, output panel, title dialog) and the whole-article translation in the
// right-click menu; the keys of the title recommender and of the AI configuration, which is also
// a common command of the palette.
import { registerContribution } from '../../editor/contributions'
import { registerPaletteCommand, registerShortcut } from '../../editor/commands'

export function contributeAssists(): void {
  registerContribution('sidePanels', {
    id: 'agent',
    title: 'AI 助手',
    load: () => import('./AgentSlider.vue'),
    shown: ({ ui }) => ui.isOpenRightSlider && ui.rightSliderContent === 'agent',
  })
  registerContribution('editorLayers', { id: 'assists', load: () => import('./AssistsLayer.vue') })
  registerContribution('contextMenuItems', { id: 'whole-translate', load: () => import('./WholeTranslateItem.vue') })
  registerPaletteCommand({ id: 'ai:config', label: 'AI 配置', keywords: [], commonRank: 70 })
  registerShortcut({ id: 'ai-title', key: 'y', shift: true, action: 'ai:title' })
  registerShortcut({ id: 'ai-config', key: 'o', shift: true, action: 'ai:config' })
}
