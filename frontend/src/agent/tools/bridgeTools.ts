// The chat bridge for the agent: connecting the Feishu long connection, its status, and
// disconnecting. The connect tool also saves the bridge settings so the bridge reconnects
// when the agent opens next time.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { JsonSchemaObject, ToolDefinition, ToolResult } from '../toolTypes'
import { KEY_PREFIX, prefixer } from '../../shell/storage/keys'
import { desktopOnly, toolSettings } from './toolKit'

export const FEISHU_BRIDGE_CONFIG_KEY = 'creation_agent_feishu_bridge_config'
// The record is shared by every window, so its stored name is the same wherever the tool runs:
// the one the bridge service and the 通信渠道 panel read.
export const bridgeSettingsStorageKey = (): string => prefixer(KEY_PREFIX)(FEISHU_BRIDGE_CONFIG_KEY)
const OUTSIDE = '当前环境不是桌面运行时，无法操作 Bridge。'

function storedRecord(raw: string | null): Record<string, unknown> {
  try {
    const v = raw ? JSON.parse(raw) : {}
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {}
  } catch {
    return {}
  }
}

function bridgeTool(name: string, description: string, inputSchema: JsonSchemaObject, body: (args: any) => Promise<ToolResult>): ToolDefinition {
  return { name, description, scopes: ['agent'], inputSchema, ...builtinConfirmation(name), execute: (args: any) => desktopOnly(OUTSIDE, () => body(args)) }
}

export const connectFeishuBridgeTool: ToolDefinition = {
  ...bridgeTool(
    'connect_feishu_bridge',
    '连接飞书应用长连接 Bridge，使飞书私聊文本消息可以进入 Caldor Agent 并自动回复。 需要用户提供飞书自建应用的 App ID 和 App Secret；不要在最终回复中复述 App Secret。',
    {
      type: 'object',
      properties: {
        appId: { type: 'string', description: '飞书自建应用 App ID' },
        appSecret: { type: 'string', description: '飞书自建应用 App Secret' },
        autoConnect: { type: 'boolean', description: '是否保存并在打开 Agent 时自动重连，默认 true' },
      },
      required: ['appId', 'appSecret'],
      additionalProperties: false,
    },
    async ({ appId, appSecret, autoConnect }: { appId: string; appSecret: string; autoConnect?: boolean }) => {
      const again = autoConnect ?? true
      await coreInvoke('bridge_connect_feishu', { appId, appSecret })
      // Only a connection that was accepted is remembered; the record holds a secret, so the
      // storage service keeps it in the credential store. Who may talk to the bot stays as the
      // writer set it.
      const key = bridgeSettingsStorageKey()
      await toolSettings().write(key, JSON.stringify({ ...storedRecord(await toolSettings().read(key)), appId, appSecret, autoConnect: again }))
      return { ok: true, data: { platform: 'feishu', saved: true, autoConnect: again }, displayText: '已发起飞书 Bridge 连接，并保存为通信渠道配置。' }
    },
  ),
  requiresConfirmation: true,
}

export const getBridgeStatusTool = bridgeTool(
  'get_bridge_status',
  '查看 Caldor Bridge 平台连接状态，包括飞书是否已连接、最近错误、收发消息数量。',
  { type: 'object', properties: {}, additionalProperties: false },
  async () => ({ ok: true, data: await coreInvoke('bridge_get_status', {}), displayText: '已读取 Bridge 连接状态。' }),
)

export const disconnectBridgeTool = bridgeTool(
  'disconnect_bridge',
  '断开指定 Caldor Bridge 平台连接，例如断开飞书 feishu。',
  { type: 'object', properties: { platform: { type: 'string', description: '平台，目前为 feishu' } }, required: ['platform'], additionalProperties: false },
  async ({ platform }: { platform: string }) => {
    await coreInvoke('bridge_disconnect', { platform })
    return { ok: true, data: { platform }, displayText: `已断开 Bridge：${platform}` }
  },
)

export const bridgeTools: ToolDefinition[] = [connectFeishuBridgeTool, getBridgeStatusTool, disconnectBridgeTool]
