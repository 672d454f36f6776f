// The window's tool registry: built-in tools and the tools of connected MCP servers.

import type { ToolDefinition, ToolExecutionContext, ToolResult, ToolScope } from './toolTypes'

export class AiToolRegistry {
  private readonly tools = new Map<string, ToolDefinition>()

  register(definition: ToolDefinition): ToolDefinition {
    this.tools.set(definition.name, definition)
    return definition
  }

  unregister(name: string): void {
    this.tools.delete(name)
  }

  unregisterByPrefix(prefix: string): number {
    let n = 0
    for (const name of [...this.tools.keys()]) {
      if (name.startsWith(prefix)) {
        this.tools.delete(name)
        n++
      }
    }
    return n
  }

  get(name: string): ToolDefinition | undefined {
    return this.tools.get(name)
  }

  list(scope?: ToolScope): ToolDefinition[] {
    const all = [...this.tools.values()]
    return scope ? all.filter((t) => t.scopes.includes(scope) || t.scopes.includes('all')) : all
  }

  async execute(name: string, args: unknown, context: ToolExecutionContext): Promise<ToolResult> {
    const tool = this.tools.get(name)
    if (!tool) return { ok: false, error: `AI tool "${name}" is not registered` }
    try {
      return await tool.execute(args, context)
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : String(error) }
    }
  }
}

export const aiToolRegistry = new AiToolRegistry()
