// The project-folder tools: information, listing, reading and writing files. Command
// failures (no project open, a path outside the project) reach the model unchanged through
// the engine's tool wrapper.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { ToolDefinition, ToolResult } from '../toolTypes'

function answer(data: unknown): ToolResult {
  return { ok: true, data, displayText: JSON.stringify(data, null, 2) }
}

export const getWorkspaceInfoTool: ToolDefinition = {
  name: 'get_workspace_info',
  description: '获取当前工作空间的项目信息，包括项目名称、项目根目录和顶层文件列表。Agent 应在需要理解用户工作环境时调用。',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  requiresConfirmation: false,
  ...builtinConfirmation('get_workspace_info'),
  execute: async () => answer(await coreInvoke('workspace_get_info', {})),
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
    answer(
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
    answer(await coreInvoke('workspace_read_file', { relativePath: args.path, ...(args.maxChars === undefined ? {} : { maxChars: args.maxChars }) })),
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
    answer(await coreInvoke('workspace_write_file', { relativePath: args.path, content: args.content, overwrite: args.overwrite ?? false })),
}

export const localWorkspaceFileTools: ToolDefinition[] = [getWorkspaceInfoTool, listWorkspaceFilesTool, readWorkspaceFileTool, writeWorkspaceFileTool]
