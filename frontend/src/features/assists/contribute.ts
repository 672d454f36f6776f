// What the assists room hangs on the editor page: the agent's right-hand panel, its layer over the
// editor (selection toolbar, output panel, title dialog) and the whole-article translation in the
// right-click menu.
import { registerContribution } from '../../editor/contributions'

export function contributeAssists(): void {
  registerContribution('sidePanels', {
    id: 'agent',
    title: 'AI 助手',
    load: () => import('./AgentSlider.vue'),
    shown: ({ ui }) => ui.isOpenRightSlider && ui.rightSliderContent === 'agent',
  })
  registerContribution('editorLayers', { id: 'assists', load: () => import('./AssistsLayer.vue') })
  registerContribution('contextMenuItems', { id: 'whole-translate', load: () => import('./WholeTranslateItem.vue') })
}
