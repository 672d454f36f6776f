// Fills a registry with the built-in tools this build has, once per registry, in catalogue order.

import { saveArtifactTool } from './artifactTool'
import { browserTools } from './browserTools'
import { bridgeTools } from './bridgeTools'
import { desktopTools } from './desktopTools'
import { agentFlowTools } from './flowTools'
import { hubTools } from './hubTools'
import { mcpManagementTools } from './mcpTools'
import { memoryTools } from './memoryTools'
import { aiToolRegistry, type AiToolRegistry } from '../registry'
import { fetchWebpageTool, researchTools, searchWebTool } from './searchTools'
import { terminalTools } from './terminalTools'
import type { ToolDefinition } from '../toolTypes'
import { localWorkspaceTools } from './workspaceTools'
import { editorIntegrationTools } from './editorTools'
import { settingsTools } from './settingsTools'
import { wechatTools } from './wechatTools'
import { imageTools } from './imageTools'
import { infographicTools } from './infographicTools'

const filled = new WeakSet<AiToolRegistry>()

export function registerBuiltinAiTools(registry: AiToolRegistry = aiToolRegistry): void {
  if (filled.has(registry)) return
  filled.add(registry)
  const groups: ToolDefinition[][] = [
    [searchWebTool, saveArtifactTool, fetchWebpageTool],
    researchTools,
    localWorkspaceTools,
    mcpManagementTools,
    memoryTools,
    editorIntegrationTools,
    wechatTools,
    hubTools,
    desktopTools,
    bridgeTools,
    imageTools,
    infographicTools,
    settingsTools,
    agentFlowTools,
    terminalTools,
    // The model is told to prefer these over an MCP browser, so they are offered too.
    browserTools,
  ]
  for (const group of groups) for (const t of group) registry.register(t)
}
