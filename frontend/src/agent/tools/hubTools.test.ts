// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore, type CommandRow } from '../testing/recordingCore'
import type { ToolDefinition } from '../toolTypes'
import { hubTaskFromArgs, hubTools, type HubTaskArgs } from './hubTools'

afterEach(() => setCoreDoor(null))

const tool = (name: string): ToolDefinition => hubTools.find((t) => t.name === name)!
const ctx = { source: 'ai-creation-agent' as const, model: 'm' }

function coreWith(rows: Record<string, CommandRow>) {
  const core = new RecordingCore(rows)
  setCoreDoor(core)
  return core
}

describe('schedule_hub_task', () => {
  const now = Date.parse('2026-05-21T08:00:00+08:00')
  it.each<[string, HubTaskArgs, Record<string, unknown>]>([
    ['a delay and a cron: the cron is dropped, one-shot', { title: '周报', prompt: '生成本周周报', delayMinutes: 5, cron: '0 9 * * 1' }, { intervalMinutes: 5, oneShot: true, deliveryMode: 'agent' }],
    ['a time five seconds ahead is one minute', { title: 'x', prompt: 'y', scheduledAt: '2026-05-21T08:00:05+08:00' }, { intervalMinutes: 1, oneShot: true }],
    ['a time in the past is one minute', { title: 'x', prompt: 'y', scheduledAt: '2026-05-20T08:00:00+08:00' }, { intervalMinutes: 1 }],
    ['a time 90 minutes and a second ahead is 91', { title: 'x', prompt: 'y', scheduledAt: '2026-05-21T09:30:01+08:00' }, { intervalMinutes: 91 }],
    ['a reminder word makes a notification', { title: '喝水提醒', prompt: '起来' }, { deliveryMode: 'notify', intervalMinutes: 60, oneShot: false }],
    ['English words count, in any case', { title: 'Please REMIND me', prompt: '' }, { deliveryMode: 'notify' }],
    ['a given mode wins', { title: '喝水', prompt: 'x', deliveryMode: 'agent' }, { deliveryMode: 'agent' }],
    ['repeating every 5 minutes when oneShot is false', { title: 'x', prompt: 'y', delayMinutes: 5, oneShot: false }, { intervalMinutes: 5, oneShot: false }],
    ['a cron alone repeats', { id: 't1', title: 'x', prompt: 'y', cron: '0 9 * * 1-5', enabled: false }, { id: 't1', cron: '0 9 * * 1-5', intervalMinutes: 60, oneShot: false, enabled: false }],
    ['fractions round, small values rise to 1', { title: 'x', prompt: 'y', delayMinutes: 0.2 }, { intervalMinutes: 1 }],
    ['an interval is normalised', { title: 'x', prompt: 'y', intervalMinutes: 29.6 }, { intervalMinutes: 30, oneShot: false }],
  ])('%s', (_, args, expected) => {
    const made = hubTaskFromArgs(args, now)
    expect('task' in made && made.task).toMatchObject({ title: args.title, prompt: args.prompt, enabled: args.enabled ?? true, ...expected })
    if (!('cron' in expected)) expect('task' in made && 'cron' in made.task).toBe(false)
  })

  it.each<[string, HubTaskArgs, string]>([
    ['one-shot reminder', { title: '喝水', prompt: '喝水', delayMinutes: 1 }, '已创建一次性 Hub 提醒：喝水。'],
    ['one-shot delivery', { title: '周报', prompt: '生成本周周报', delayMinutes: 1 }, '已创建一次性 Hub 交付任务：周报。'],
    ['scheduled', { title: '周报', prompt: '生成', cron: '0 9 * * 1' }, '已创建 Hub 定时任务：周报。'],
  ])('%s: registers and answers the stored task', async (_, args, text) => {
    const stored = { id: 'cron_1', title: args.title, nextRunAt: 1 }
    const core = coreWith({ hub_register_cron: () => stored })
    const r = await tool('schedule_hub_task').execute(args, ctx)
    expect(r).toEqual({ ok: true, data: stored, displayText: text })
    expect(core.calls).toEqual([{ cmd: 'hub_register_cron', args: { task: (hubTaskFromArgs(args) as { task: object }).task } }])
  })

  it('a bad time calls nothing; a command failure is the result', async () => {
    const core = coreWith({ hub_register_cron: () => { throw new Error('无效的 cron 表达式') } })
    expect(await tool('schedule_hub_task').execute({ title: 'x', prompt: 'y', scheduledAt: '明天' }, ctx)).toEqual({
      ok: false, error: 'scheduledAt 必须是有效的 ISO 8601 时间字符串，例如 2026-05-21T09:00:00+08:00。',
    })
    expect(core.calls).toEqual([])
    expect(await tool('schedule_hub_task').execute({ title: 'x', prompt: 'y', cron: 'bad' }, ctx)).toEqual({ ok: false, error: '无效的 cron 表达式' })
  })
})

describe('the other hub tools', () => {
  it.each<[string, object, Array<[string, object]>, object]>([
    ['list_hub_tasks', {}, [['hub_list_cron_tasks', {}], ['hub_get_pending_artifacts', {}]], { ok: true, data: { tasks: ['T'], artifacts: ['A'] }, displayText: '已读取 Caldora Hub 定时任务和交付队列。' }],
    ['cancel_hub_artifact', { id: 'a1' }, [['hub_cancel_pending_artifact', { id: 'a1' }]], { ok: true, data: { id: 'a1', status: 'cancelled' }, displayText: '已取消 Hub 交付记录：a1' }],
    ['toggle_hub_task', { id: 't1', enabled: true }, [['hub_toggle_cron_task', { id: 't1', enabled: true }]], { ok: true, data: { id: 't1', enabled: true }, displayText: '已启用 Hub 任务：t1' }],
    ['toggle_hub_task', { id: 't1', enabled: false }, [['hub_toggle_cron_task', { id: 't1', enabled: false }]], { ok: true, data: { id: 't1', enabled: false }, displayText: '已禁用 Hub 任务：t1' }],
    ['delete_hub_task', { id: 't1' }, [['hub_delete_cron_task', { id: 't1' }]], { ok: true, data: { id: 't1' }, displayText: '已删除 Hub 任务：t1' }],
    ['clear_hub_completed_artifacts', {}, [['hub_clear_completed_artifacts', {}]], { ok: true, data: { deleted: 3 }, displayText: '已清理 3 条 Hub 已完成记录。' }],
  ])('%s %j', async (name, args, calls, result) => {
    const core = coreWith({
      hub_list_cron_tasks: () => ['T'],
      hub_get_pending_artifacts: () => ['A'],
      hub_cancel_pending_artifact: ({ id }) => ({ id, status: 'cancelled' }),
      hub_toggle_cron_task: (a) => a,
      hub_delete_cron_task: () => null,
      hub_clear_completed_artifacts: () => 3,
    })
    expect(await tool(name).execute(args, ctx)).toEqual(result)
    expect(core.calls.map((c) => [c.cmd, c.args])).toEqual(calls)
  })

  it('outside the desktop shell nothing is called', async () => {
    const outside = new RecordingCore({}, false)
    setCoreDoor(outside)
    for (const t of hubTools) expect(await t.execute({ id: 'x', title: 't', prompt: 'p', enabled: true }, ctx)).toEqual({ ok: false, error: '当前环境不是桌面运行时，无法操作 Caldora Hub。' })
    expect(outside.calls).toEqual([])
  })
})
