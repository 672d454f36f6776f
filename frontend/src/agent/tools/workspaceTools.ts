// The project-folder tools: information, listing, reading and writing files. Command
// failures (no project open, a path outside the project) reach the model unchanged through
// the engine's tool wrapper.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { ToolDefinition, ToolResult } from '../toolTypes'

function answerWith(data: unknown): ToolResult {
  return { ok: true, data, displayText: JSON.stringify(data, null, 2) }
}

export const getWorkspaceInfoTool: ToolDefinition = {
  name: 'get_workspace_info',
  description: '获取当前工作空间的项目信息，包括项目名称、项目根目录和顶层文件列表。Agent 应在需要理解用户工作环境时调用。',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  requiresConfirmation: false,
  ...builtinConfirmation('get_workspace_info'),
  execute: async () => answerWith(await coreInvoke('workspace_get_info', {})),
}

export const listWorkspaceFilesTool: ToolDefinition = {
  name: 'list_workspace_files',
  description: '列出工作空间内的文件和目录。路径相对于项目根目录，所有路径操作限制在项目目录内。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      path: { type: 'string', description: '相对项目根目录的子路径，留空表示根目录' },
      maxEntries: { type: 'integer', minimum: 1, maximum: 300, description: '最多返回条目数，默认 120' },
      maxDepth: { type: 'integer', minimum: 1, maximum: 5, description: '最大遍历深度，默认 2' },
    },
    additionalProperties: false,
  },
  requiresConfirmation: false,
  ...builtinConfirmation('list_workspace_files'),
  execute: async (args: { path?: string; maxEntries?: number; maxDepth?: number }) =>
    answerWith(
      await coreInvoke('workspace_list_files', {
        relativePath: args.path ? args.path : null,
        // Absent numbers stay absent: the command's own defaults apply.
        ...(args.maxEntries === undefined ? {} : { maxEntries: args.maxEntries }),
        ...(args.maxDepth === undefined ? {} : { maxDepth: args.maxDepth }),
      }),
    ),
}

export const readWorkspaceFileTool: ToolDefinition = {
  name: 'read_workspace_file',
  description: '读取工作空间内的文本文件。路径相对于项目根目录，并由 WorkspaceManager 路径 jail 限制。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      path: { type: 'string', description: '相对项目根目录的文件路径' },
      maxChars: { type: 'integer', minimum: 1000, maximum: 60000, description: '最多读取字符数，默认 16000' },
    },
    required: ['path'],
    additionalProperties: false,
  },
  requiresConfirmation: false,
  ...builtinConfirmation('read_workspace_file'),
  execute: async (args: { path: string; maxChars?: number }) =>
    answerWith(await coreInvoke('workspace_read_file', { relativePath: args.path, ...(args.maxChars === undefined ? {} : { maxChars: args.maxChars }) })),
}

export const writeWorkspaceFileTool: ToolDefinition = {
  name: 'write_workspace_file',
  description: '在工作空间内创建或覆盖文件。路径限制在项目目录内。写入操作必须经过用户确认。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      path: { type: 'string', description: '相对项目根目录的文件路径' },
      content: { type: 'string', description: '完整的文件内容' },
      overwrite: { type: 'boolean', description: '文件已存在时是否覆盖，默认 false' },
    },
    required: ['path', 'content'],
    additionalProperties: false,
  },
  ...builtinConfirmation('write_workspace_file'),
  execute: async (args: { path: string; content: string; overwrite?: boolean }) =>
    answerWith(await coreInvoke('workspace_write_file', { relativePath: args.path, content: args.content, overwrite: args.overwrite ?? false })),
}

// Runs in the project folder; both ask the user first.
function runTool(name: 'run_shell_command' | 'run_python_code', what: string, field: 'command' | 'code', fieldText: string): ToolDefinition {
  return {
    name,
    description: `在当前 Caldor 项目根目录执行 ${what}。高风险操作，执行前必须获得用户确认。`,
    scopes: ['agent'],
    inputSchema: {
      type: 'object',
      properties: {
        [field]: { type: 'string', description: fieldText },
        timeoutSeconds: { type: 'integer', minimum: 1, maximum: 30, description: '超时时间（秒），默认 10' },
        maxChars: { type: 'integer', minimum: 1000, maximum: 60000, description: '最多返回输出字符数，默认 12000' },
      },
      required: [field],
      additionalProperties: false,
    },
    ...builtinConfirmation(name),
    async execute(args: Record<string, unknown>) {
      const limits = {
        ...(args.timeoutSeconds === undefined ? {} : { timeoutSeconds: args.timeoutSeconds as number }),
        ...(args.maxChars === undefined ? {} : { maxChars: args.maxChars as number }),
      }
      const answer =
        field === 'command'
          ? await coreInvoke('workspace_run_shell', { command: String(args.command), ...limits })
          : await coreInvoke('workspace_run_python', { code: String(args.code), ...limits })
      return answerWith(answer)
    },
  }
}

export const runShellCommandTool = runTool('run_shell_command', 'shell 命令', 'command', '要执行的 shell 命令')
export const runPythonCodeTool = runTool('run_python_code', 'Python 代码', 'code', '要执行的 Python 代码，应使用 print 输出结果')

export const localWorkspaceFileTools: ToolDefinition[] = [getWorkspaceInfoTool, listWorkspaceFilesTool, readWorkspaceFileTool, writeWorkspaceFileTool]

/** The workspace group in catalogue order: the file tools, then the two runs. */
export const localWorkspaceTools: ToolDefinition[] = [...localWorkspaceFileTools, runShellCommandTool, runPythonCodeTool]
