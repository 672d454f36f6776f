// Reading the user's long-term profile from the memory files.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { ToolDefinition } from '../toolTypes'

interface MemoryFilePayload {
  path: string
  content: string
  exists: boolean
}

async function readMemoryFile(name: string): Promise<MemoryFilePayload> {
  try {
    const r = (await coreInvoke('memory_read_file', { name })) as Partial<MemoryFilePayload> | null
    return { path: String(r?.path ?? ''), content: String(r?.content ?? ''), exists: Boolean(r?.exists) }
  } catch (error) {
    console.warn(`[Memory] 读取 ${name} 失败:`, error)
    return { path: '', content: '', exists: false }
  }
}

export const getUserProfileTool: ToolDefinition = {
  name: 'get_user_profile',
  description: '读取 Caldora 本地 profile.md 用户画像全文。只读。',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  ...builtinConfirmation('get_user_profile'),
  async execute() {
    const file = await readMemoryFile('profile.md')
    const content = file.content.trim() || '暂无长期用户画像。'
    return { ok: true, data: { content, path: file.path }, displayText: content }
  },
}
