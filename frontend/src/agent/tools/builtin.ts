// Fills a registry with the built-in tools this build has, once per registry.

import { getUserProfileTool } from './memoryTools'
import { aiToolRegistry, type AiToolRegistry } from '../registry'
import { localWorkspaceFileTools } from './workspaceTools'

const filled = new WeakSet<AiToolRegistry>()

export function registerBuiltinAiTools(registry: AiToolRegistry = aiToolRegistry): void {
  if (filled.has(registry)) return
  filled.add(registry)
  for (const t of [...localWorkspaceFileTools, getUserProfileTool]) registry.register(t)
}
