// The features' parts of the editor page (src/features/*), registered before the page first renders.
// The order of registration is the order in which the page shows them.
import { contributeAssists } from './features/assists/contribute'
import { contributeDaybook } from './features/daybook/contribute'
import { contributeGit } from './features/git/contribute'
import { contributeImageGen } from './features/imageGen/contribute'
import { contributeInfographic } from './features/infographic/contribute'
import { contributeInserts } from './features/insert/contribute'
import { contributeTerminal } from './features/terminal/contribute'

export function contributeFeatures(): void {
  contributeDaybook()
  contributeGit()
  contributeTerminal()
  contributeAssists()
  contributeInfographic()
  contributeImageGen()
  contributeInserts()
}
