import { expect, it } from 'vitest'
import { aiToolRegistry } from '../../agent/registry'
import { loadAgentPanel } from './install'

it('the docked agent panel comes with the built-in tools, in whatever window it opens', async () => {
  expect(aiToolRegistry.get('search_web')).toBeUndefined()
  await loadAgentPanel()
  for (const name of ['search_web', 'read_current_document', 'run_shell_command']) expect(aiToolRegistry.get(name), name).toBeDefined()
})
