import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { toasts } from '../../shell/toast'
import HubDeliveryStrip from './HubDeliveryStrip.vue'
import HubTasksButton from './HubTasksButton.vue'
import { useHubStore, type CronTask, type PendingArtifact } from './hubStore'
import { cronTaskLine, deliveryAction } from './hubView'

const row = (id: string, over: Partial<PendingArtifact> = {}): PendingArtifact => ({
  id, taskId: `t-${id}`, title: `任务${id}`, prompt: '做', content: '', status: 'pending_delivery', deliveryMode: 'agent', createdAt: 1, updatedAt: 1, ...over,
})
const task = (over: Partial<CronTask>): CronTask => ({ id: 't', title: '早报', prompt: '整理新闻', intervalMinutes: 60, enabled: true, oneShot: false, deliveryMode: 'agent', nextRunAt: 0, ...over })

let shell: FakeShell
let rows: PendingArtifact[]
let tasks: CronTask[]
beforeEach(() => {
  setActivePinia(createPinia())
  toasts.splice(0)
  rows = []
  tasks = []
  shell = installFakeShell()
  // Fresh copies on every call, as the real command's answer is.
  shell.handlers.set('hub_get_pending_artifacts', () => structuredClone(rows))
  shell.handlers.set('hub_list_cron_tasks', () => structuredClone(tasks))
  shell.handlers.set('hub_dismiss_pending_artifact', ({ id }) => void (rows.find((r) => r.id === id)!.status = 'dismissed'))
  shell.handlers.set('hub_toggle_cron_task', ({ id, enabled }) => Object.assign(tasks.find((t) => t.id === id)!, { enabled }))
  shell.handlers.set('hub_delete_cron_task', ({ id }) => void (tasks = tasks.filter((t) => t.id !== id)))
})
afterEach(() => shell.uninstall())

describe('hub texts', () => {
  it.each([
    [task({}), '启用中 · 每 60 分钟 · Agent 执行'],
    [task({ enabled: false, cron: '0 8 * * *', deliveryMode: 'notify' }), '已暂停 · Cron · 0 8 * * * · Agent 通知'],
    [task({ enabled: false, oneShot: true, lastRunAt: 5, nextRunAt: 0 }), '已完成 · 一次性 · 无下次时间 · Agent 执行'],
    [task({ oneShot: true, nextRunAt: new Date(2026, 2, 4, 9, 5).getTime() }), '启用中 · 一次性 · 03/04 09:05 · Agent 执行'],
  ])('task line %#', (t, line) => {
    expect(cronTaskLine(t)).toBe(line)
  })

  it.each([
    ['failed', '执行失败'], ['running', '执行中'], ['pending_delivery', '待执行'], ['completed', '已完成'],
  ])('a one-shot task whose last run is %s reads %s', (status, state) => {
    const t = task({ enabled: false, oneShot: true, lastRunAt: 5, nextRunAt: 0 })
    const others = [row('other', { taskId: 'someone-else', status: 'failed', createdAt: 9 })]
    expect(cronTaskLine(t, [row('a', { taskId: 't', status, createdAt: 2 }), ...others]).split(' · ')[0]).toBe(state)
  })

  it.each([
    ['pending_delivery', false, false, { label: '执行', disabled: false }],
    ['failed', false, false, { label: '重试', disabled: false }],
    ['running', false, false, { label: '执行', disabled: true }],
    ['pending_delivery', true, false, { label: '执行', disabled: true }],
    ['failed', false, true, { label: '重试', disabled: true }],
  ])('a %s row (creating %s, delivering %s)', (status, creating, isDelivering, expected) => {
    expect(deliveryAction({ status }, { creating, delivering: isDelivering })).toEqual(expected)
  })
})

describe('hub views', () => {
  it('the strip shows open rows only, closes one, and is gone when none is open', async () => {
    rows = [row('a'), row('b', { status: 'failed', error: '超时' }), row('c', { status: 'running' }), row('d', { status: 'completed' }), row('e', { status: 'dismissed' })]
    await useHubStore().refresh()
    const w = mount(HubDeliveryStrip, { props: { isCreating: false } })
    expect(w.findAll('.agent-hub-delivery-card').map((c) => [c.attributes('data-hub-row'), c.classes().filter((k) => k.startsWith('is-')).join(), c.find('[data-action="execute"]').text()])).toEqual([
      ['a', '', '执行'],
      ['b', 'is-failed', '重试'],
      ['c', 'is-running', '执行'],
    ])
    expect(w.find('[data-hub-row="c"] [data-action="dismiss"]').attributes('disabled')).toBeDefined()
    expect(w.find('[data-hub-row="b"]').text()).toContain('超时')
    await w.find('[data-hub-row="a"] [data-action="dismiss"]').trigger('click')
    await flushPromises()
    expect(shell.calls.filter((c) => c.cmd === 'hub_dismiss_pending_artifact').map((c) => c.args)).toEqual([{ id: 'a' }])
    expect(w.find('[data-hub-row="a"]').exists()).toBe(false)
    rows = []
    await useHubStore().refresh()
    await flushPromises()
    expect(w.find('[data-testid="hub-queue"]').exists()).toBe(false)
  })

  it('a one-shot reminder whose only run failed does not show 已完成', async () => {
    const once = { enabled: false, oneShot: true, lastRunAt: 5, nextRunAt: 0 }
    tasks = [task({ id: 'r', title: '喝水', ...once }), task({ id: 'ok', title: '开会', ...once })]
    rows = [
      row('old', { taskId: 'r', status: 'completed', createdAt: 1 }),
      row('last', { taskId: 'r', status: 'failed', error: '通知发送失败', createdAt: 2 }),
      row('done', { taskId: 'ok', status: 'completed', createdAt: 3 }),
    ]
    const w = mount(HubTasksButton, { attachTo: document.body })
    await w.find('.cq-sidebar__hub').trigger('click')
    // The list's popup loads on the first click.
    await expect.poll(() => document.querySelector('[data-testid="hub-tasks"] [data-hub-task]'), { timeout: 20_000 }).not.toBeNull()
    const line = (id: string) => document.querySelector(`[data-testid="hub-tasks"] [data-hub-task="${id}"] span`)!.textContent
    expect(line('r')).toBe('执行失败 · 一次性 · 无下次时间 · Agent 执行')
    expect(line('ok')).toBe('已完成 · 一次性 · 无下次时间 · Agent 执行')
    w.unmount()
  })

  it('the task button is a drawn clock, not an emoji that needs an emoji font', () => {
    const w = mount(HubTasksButton)
    const button = w.find('.cq-sidebar__hub')
    expect(button.find('svg').exists()).toBe(true)
    expect(button.text()).toBe('')
    expect(button.attributes('aria-label')).toBe('定时任务')
    w.unmount()
  })

  it('the task list refreshes when opened, pauses and deletes a task', async () => {
    tasks = [task({ id: 'x', title: '早报' }), task({ id: 'y', title: '周报', enabled: false })]
    const w = mount(HubTasksButton, { attachTo: document.body })
    await w.find('.cq-sidebar__hub').trigger('click')
    // The popup and its switches load on first use, which may not have finished in an earlier test.
    const switchOf = (id: string) => document.querySelector(`[data-testid="hub-tasks"] [data-hub-task="${id}"] [role="switch"]`) as HTMLElement | null
    await expect.poll(() => switchOf('x'), { timeout: 20_000 }).not.toBeNull()
    const panel = () => document.querySelector('[data-testid="hub-tasks"]') as HTMLElement
    expect(panel().querySelector('header')!.textContent).toContain('1 / 2 启用')
    switchOf('x')!.click()
    await flushPromises()
    expect(tasks.find((t) => t.id === 'x')!.enabled).toBe(false)
    expect(toasts.map((t) => t.text)).toContain('定时任务已暂停')
    ;(panel().querySelector('[data-hub-task="y"] [data-action="delete"]') as HTMLElement).click()
    await flushPromises()
    expect(tasks.map((t) => t.id)).toEqual(['x'])
    expect(toasts.map((t) => t.text)).toContain('定时任务已删除')
    expect(panel().textContent).toContain('0 / 1 启用')
    w.unmount()
  })
})
