import { describe, expect, it } from 'vitest'
import { HUB_SYSTEM_DIRECTIVE, HubDeliveryQueue, hubTurnText, type HubTurnRequest, type HubTurnResult } from './hubDelivery'
import { formatHubDeliveryStatus, formatHubDeliveryTime, queueItems, visibleDeliveries, type PendingArtifact } from './hubStore'

function row(id: string, over: Partial<PendingArtifact> = {}): PendingArtifact {
  return { id, taskId: `t-${id}`, title: `任务${id}`, prompt: `做${id}`, content: '', status: 'pending_delivery', deliveryMode: 'agent', createdAt: 1, updatedAt: 1, ...over }
}

// A hub that enforces what the native one does: a claim moves only waiting or failed rows.
function fakeHub(rows: PendingArtifact[]) {
  const log: string[] = []
  const toasts: string[] = []
  const turns: HubTurnRequest[] = []
  let answer: (req: HubTurnRequest) => Promise<HubTurnResult> = async () => ({ status: 'ready', content: '交付内容' })
  const find = (id: string) => rows.find((r) => r.id === id)
  let creating = false
  const queue = new HubDeliveryQueue({
    claim: async (id) => {
      const r = find(id)
      if (!r || (r.status !== 'pending_delivery' && r.status !== 'failed')) return null
      r.status = 'running'
      log.push(`claim ${id}`)
      return { ...r }
    },
    complete: async ({ id, title, content, summary }) => {
      Object.assign(find(id)!, { status: 'completed', title, content, ...(summary ? { summary } : {}) })
      log.push(`complete ${id}`)
    },
    fail: async ({ id, error }) => {
      Object.assign(find(id)!, { status: 'failed', error })
      log.push(`fail ${id}: ${error}`)
    },
    refresh: async () => {},
    rows: () => rows.map((r) => ({ ...r })),
    sendNotification: async (title, body) => void log.push(`notify ${title} | ${body}`),
    runTurn: (req) => {
      turns.push(req)
      return answer(req)
    },
    isCreating: () => creating,
    toast: { info: (t) => toasts.push(`info:${t}`), success: (t) => toasts.push(`success:${t}`), error: (t) => toasts.push(`error:${t}`) },
    log: () => {},
  })
  return { queue, log, toasts, turns, rows, setAnswer: (a: typeof answer) => (answer = a), setCreating: (c: boolean) => (creating = c) }
}

describe('hub delivery', () => {
  it('runs a due row once with its texts and completes it', async () => {
    const hub = fakeHub([row('a')])
    await hub.queue.onDue(row('a'))
    hub.queue.scan() // the minute scan sees the same row while it runs
    await hub.queue.idle()
    hub.queue.scan()
    await hub.queue.idle()
    expect(hub.turns.map((t) => [t.text, t.systemDirective, t.manual])).toEqual([[hubTurnText(row('a')), HUB_SYSTEM_DIRECTIVE, false]])
    expect(hub.log).toEqual(['claim a', 'complete a'])
    expect(hub.rows[0]).toMatchObject({ status: 'completed', content: '交付内容', title: '任务a' })
    expect(hub.toasts).toEqual(['info:Hub 定时任务已开始执行'])
  })

  it('writes the turn text in its eight lines', () => {
    expect(hubTurnText({ title: '日报', prompt: '整理今天的新闻' }).split('\n')).toEqual([
      '【Hub 后台任务】日报', '', '**注意：这是系统自动触发的定时任务，不是用户刚发来的消息。**', '**不要在执行过程中创建新的定时任务。**', '',
      '整理今天的新闻', '', '请按这个定时任务要求完成最终交付；如果是长文、方案、报告或研究整理，应生成 Artifact。',
    ])
  })

  it('delivers waiting rows oldest first, one at a time', async () => {
    const hub = fakeHub([row('late', { createdAt: 30 }), row('early', { createdAt: 10 }), row('done', { status: 'completed' })])
    let running = 0
    let most = 0
    hub.setAnswer(async () => {
      most = Math.max(most, ++running)
      await Promise.resolve()
      running--
      return { status: 'ready', content: 'ok' }
    })
    hub.queue.scan()
    await hub.queue.idle()
    expect(hub.log).toEqual(['claim early', 'complete early', 'claim late', 'complete late'])
    expect(most).toBe(1)
  })

  it.each<[string, HubTurnResult, string]>([
    ['a paused turn', { status: 'paused', content: '已因资源压力暂停。点击重试可继续本次请求。' }, 'fail a: 已因资源压力暂停。点击重试可继续本次请求。'],
    ['a cancelled turn', { status: 'cancelled', content: '已取消' }, 'fail a: 已取消'],
    ['an error turn', { status: 'error', content: '模型超时' }, 'fail a: 模型超时'],
    ['an empty answer', { status: 'ready', content: '  ' }, 'fail a: Agent 未生成有效内容'],
    ['a sent notification only', { status: 'ready', content: '', toolInvocations: [{ name: 'send_notification', state: 'output-available' }] }, 'complete a'],
    ['a deliverable', { status: 'ready', content: '见交付物', artifact: { title: '周报', content: '# 周报' } }, 'complete a'],
  ])('%s is reported as it ended', async (_name, result, last) => {
    const hub = fakeHub([row('a')])
    hub.setAnswer(async () => result)
    hub.queue.scan()
    await hub.queue.idle()
    expect(hub.log.at(-1)).toBe(last)
  })

  it('names the deliverable and the notification in the completed row', async () => {
    const hub = fakeHub([row('a'), row('b')])
    hub.setAnswer(async (req) =>
      req.row.id === 'a'
        ? { status: 'ready', content: '见交付物', artifact: { title: '周报', content: '# 周报' } }
        : { status: 'ready', content: '', toolInvocations: [{ name: 'send_notification', state: 'output-available' }] },
    )
    hub.queue.scan()
    await hub.queue.idle()
    expect(hub.rows.map((r) => [r.title, r.content])).toEqual([['周报', '# 周报'], ['任务b', '已发送提醒：任务b']])
  })

  it('fails the row with the message of a thrown turn and says so', async () => {
    const hub = fakeHub([row('a')])
    hub.setAnswer(async () => Promise.reject(new Error('会话创建失败')))
    await hub.queue.execute(row('a'), true)
    expect(hub.log).toEqual(['claim a', 'fail a: 会话创建失败'])
    expect(hub.toasts).toEqual(['error:会话创建失败'])
    expect(hub.queue.executing.size).toBe(0)
  })

  it('refuses a row claimed elsewhere, automatic and manual alike', async () => {
    const hub = fakeHub([row('a', { status: 'running' })])
    await hub.queue.execute(row('a'), false)
    await hub.queue.execute(row('a'), true)
    expect(hub.turns).toEqual([])
    expect(hub.toasts).toEqual(['error:Hub 任务已被处理或正在执行', 'error:Hub 任务已被处理或正在执行'])
  })

  it('a manual delivery waits while the conversation runs a turn', async () => {
    const hub = fakeHub([row('a', { status: 'failed' })])
    hub.setCreating(true)
    await hub.queue.execute(row('a', { status: 'failed' }), true)
    expect(hub.log).toEqual([])
    hub.setCreating(false)
    await hub.queue.execute(row('a', { status: 'failed' }), true)
    expect(hub.log).toEqual(['claim a', 'complete a'])
    expect(hub.toasts).toEqual(['success:Hub 交付任务已完成'])
  })

  it.each<[string, Partial<PendingArtifact>, string]>([
    ['a titled reminder', { title: ' 喝水 ', prompt: '起来喝水' }, 'notify 喝水 | 起来喝水'],
    ['an untitled reminder', { title: '', prompt: '', summary: '摘要' }, 'notify Caldora 提醒 | 摘要'],
  ])('sends %s as a notification', async (_name, over, sent) => {
    const hub = fakeHub([row('n', { deliveryMode: 'notify', status: 'failed', ...over })])
    await hub.queue.execute(hub.rows[0]!, true)
    expect(hub.log).toEqual(['claim n', sent, 'complete n'])
    const title = sent.split(' | ')[0]!.slice('notify '.length)
    expect(hub.rows[0]).toMatchObject({ status: 'completed', content: `已发送系统通知：${title}` })
    expect(hub.toasts).toEqual(['success:Hub 提醒已发送'])
  })
})

describe('hub queue texts', () => {
  const rows = [
    row('wait'),
    row('run', { status: 'running' }),
    row('bad', { status: 'failed' }),
    row('ok', { status: 'completed' }),
    row('sent', { status: 'completed', deliveryMode: 'notify' }),
    row('gone', { status: 'dismissed' }),
  ]

  it('lists visible rows and the strip', () => {
    expect(visibleDeliveries(rows).map((r) => r.id)).toEqual(['wait', 'run', 'bad', 'ok'])
    expect(queueItems(rows).map((r) => r.id)).toEqual(['wait', 'run', 'bad'])
  })

  it.each<[string, string]>([
    ['running', '执行中'], ['failed', '失败'], ['completed', '已完成'], ['pending_delivery', '待执行'],
  ])('status %s reads %s', (status, text) => expect(formatHubDeliveryStatus({ status })).toBe(text))

  it('shows today as a time and other days as a date', () => {
    const now = new Date(2026, 11, 17, 15, 0)
    expect(formatHubDeliveryTime({ updatedAt: new Date(2026, 11, 17, 9, 5).getTime(), createdAt: 0 }, now)).toBe('09:05')
    expect(formatHubDeliveryTime({ updatedAt: 0, createdAt: new Date(2026, 2, 4, 9, 5).getTime() }, now)).toBe('03/04')
  })
})
