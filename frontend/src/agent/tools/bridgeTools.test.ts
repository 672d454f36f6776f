// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore } from '../testing/recordingCore'
import { bridgeTools } from './bridgeTools'
import { setToolSettings } from './toolKit'

const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const tool = (name: string) => bridgeTools.find((t) => t.name === name)!
// Where the bridge service and the 通信渠道 panel read the settings, in every window.
const KEY = 'MD__creation_agent_feishu_bridge_config'

let stored: Record<string, string>
let core: RecordingCore
beforeEach(() => {
  stored = {}
  setToolSettings({ read: async (k) => stored[k] ?? null, write: async (k, v) => void (stored[k] = v) })
  core = new RecordingCore({
    bridge_connect_feishu: ({ appSecret }) => {
      if (appSecret === 'wrong') throw new Error('飞书鉴权失败: app secret invalid')
      return null
    },
    bridge_get_status: () => [{ platform: 'feishu', connected: true }],
    bridge_disconnect: () => null,
  })
  setCoreDoor(core)
})
afterEach(() => {
  setCoreDoor(null)
  setToolSettings(null)
})

describe('bridge tools', () => {
  it.each<[object, boolean]>([
    [{ appId: 'cli_1', appSecret: 's3cret' }, true],
    [{ appId: 'cli_1', appSecret: 's3cret', autoConnect: false }, false],
  ])('connecting %j saves the settings after the connection was accepted', async (args, again) => {
    const r = await tool('connect_feishu_bridge').execute(args, ctx)
    expect(core.calls).toEqual([{ cmd: 'bridge_connect_feishu', args: { appId: 'cli_1', appSecret: 's3cret' } }])
    expect(JSON.parse(stored[KEY]!)).toEqual({ appId: 'cli_1', appSecret: 's3cret', autoConnect: again })
    expect(r).toEqual({ ok: true, data: { platform: 'feishu', saved: true, autoConnect: again }, displayText: '已发起飞书 Bridge 连接，并保存为通信渠道配置。' })
    expect(JSON.stringify(r)).not.toContain('s3cret')
  })

  it('connecting keeps who may talk to the bot', async () => {
    stored[KEY] = JSON.stringify({ appId: 'old', appSecret: 'x', autoConnect: false, allowedSenders: ['ou_1'], allowGroups: true })
    await tool('connect_feishu_bridge').execute({ appId: 'cli_1', appSecret: 's3cret' }, ctx)
    expect(JSON.parse(stored[KEY]!)).toEqual({ appId: 'cli_1', appSecret: 's3cret', autoConnect: true, allowedSenders: ['ou_1'], allowGroups: true })
  })

  it('a refused connection leaves the stored settings untouched', async () => {
    stored[KEY] = '{"appId":"old"}'
    expect(await tool('connect_feishu_bridge').execute({ appId: 'cli_1', appSecret: 'wrong' }, ctx)).toEqual({ ok: false, error: '飞书鉴权失败: app secret invalid' })
    expect(stored[KEY]).toBe('{"appId":"old"}')
  })

  it.each<[string, object, object, object]>([
    ['get_bridge_status', {}, { cmd: 'bridge_get_status', args: {} }, { ok: true, data: [{ platform: 'feishu', connected: true }], displayText: '已读取 Bridge 连接状态。' }],
    ['disconnect_bridge', { platform: 'feishu' }, { cmd: 'bridge_disconnect', args: { platform: 'feishu' } }, { ok: true, data: { platform: 'feishu' }, displayText: '已断开 Bridge：feishu' }],
  ])('%s', async (name, args, call, result) => {
    expect(await tool(name).execute(args, ctx)).toEqual(result)
    expect(core.calls).toEqual([call])
  })

  it('outside the desktop shell nothing is called or saved', async () => {
    const outside = new RecordingCore({}, false)
    setCoreDoor(outside)
    for (const t of bridgeTools) expect(await t.execute({ appId: 'a', appSecret: 'b', platform: 'feishu' }, ctx)).toEqual({ ok: false, error: '当前环境不是桌面运行时，无法操作 Bridge。' })
    expect([outside.calls, stored]).toEqual([[], {}])
  })
})
