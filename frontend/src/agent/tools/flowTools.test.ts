// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore } from '../testing/recordingCore'
import { sendNotificationTool, waitTool } from './flowTools'

const ctx = (signal?: AbortSignal) => ({ source: 'ai-creation-agent' as const, model: 'm', signal })

afterEach(() => {
  setCoreDoor(null)
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('wait', () => {
  it.each<[object, number, string]>([
    [{ seconds: 0.4 }, 1, '已等待 1 秒'],
    [{ seconds: 1000, reason: ' 等构建 ' }, 300, '已等待 300 秒（等构建）'],
    [{ seconds: 2.5, reason: '  ' }, 3, '已等待 3 秒'],
    [{ seconds: 'x' }, 1, '已等待 1 秒'],
  ])('%j waits %i seconds', async (args, seconds, text) => {
    vi.useFakeTimers()
    let done = false
    const pending = waitTool.execute(args, ctx()).then((r) => ((done = true), r))
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await pending).toEqual({ ok: true, data: { waited: seconds }, displayText: text })
  })

  it('ends early when the run is cancelled, also when it already was', async () => {
    const ac = new AbortController()
    const pending = waitTool.execute({ seconds: 300 }, ctx(ac.signal))
    ac.abort()
    expect(await pending).toEqual({ ok: false, error: '等待被取消' })
    expect(await waitTool.execute({ seconds: 300 }, ctx(ac.signal))).toEqual({ ok: false, error: '等待被取消' })
  })
})

describe('send_notification', () => {
  it('sends through the hub; a blank title calls nothing; a failure in the shell is the result', async () => {
    const core = new RecordingCore({ hub_send_notification: () => null })
    setCoreDoor(core)
    expect(await sendNotificationTool.execute({ title: ' 完成 ', body: ' 文章已发布 ' }, ctx())).toEqual({ ok: true, data: { title: '完成' }, displayText: '已发送系统通知：完成' })
    expect(await sendNotificationTool.execute({ title: '无正文' }, ctx())).toMatchObject({ ok: true })
    expect(await sendNotificationTool.execute({ title: '  ' }, ctx())).toEqual({ ok: false, error: '通知标题不能为空' })
    expect(core.calls).toEqual([
      { cmd: 'hub_send_notification', args: { title: '完成', body: '文章已发布' } },
      { cmd: 'hub_send_notification', args: { title: '无正文', body: '' } },
    ])
    core.setRow('hub_send_notification', () => { throw new Error('通知服务不可用') })
    expect(await sendNotificationTool.execute({ title: 't' }, ctx())).toEqual({ ok: false, error: '通知服务不可用' })
  })

  it.each<[string, NotificationPermission, NotificationPermission, object, number]>([
    ['already granted', 'granted', 'granted', { ok: true, data: { title: 't' }, displayText: '已请求系统通知：t' }, 0],
    ['granted when asked', 'default', 'granted', { ok: true, data: { title: 't' }, displayText: '已请求系统通知：t' }, 1],
    ['refused', 'default', 'denied', { ok: false, error: '用户未授予通知权限' }, 1],
  ])('outside the shell the web notification stands in: %s', async (_, permission, answer, result, asked) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    setCoreDoor(new RecordingCore({}, false))
    const shown: Array<[string, NotificationOptions | undefined]> = []
    const requestPermission = vi.fn(async () => answer)
    vi.stubGlobal('Notification', Object.assign(function (this: unknown, title: string, options?: NotificationOptions) { shown.push([title, options]) }, { permission, requestPermission }))
    expect(await sendNotificationTool.execute({ title: 't', body: 'b' }, ctx())).toEqual(result)
    expect(requestPermission).toHaveBeenCalledTimes(asked)
    expect(shown).toEqual((result as { ok: boolean }).ok ? [['t', { body: 'b' }]] : [])
  })
})
