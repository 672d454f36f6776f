// What the terminal room hangs on the editor page: its panel under the editor, in the desktop shell
// and on a wide window only.
import { registerContribution } from '../../editor/contributions'

export function contributeTerminal(): void {
  registerContribution('bottomPanels', {
    id: 'terminal',
    title: '终端',
    load: () => import('./TerminalPanel.vue'),
    shown: ({ ui, inShell }) => inShell && ui.isTerminalPanelOpen && !ui.isMobile,
  })
}
