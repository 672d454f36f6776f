import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../testShell'
import { toasts } from '../toast'
import { checkCalendarAccess } from './calendarAccess'

let shell: FakeShell
beforeEach(() => {
  shell = installFakeShell()
  toasts.splice(0)
})
afterEach(() => shell.uninstall())

const auth = (status: string, reminderStatus: string, canRead = false) => ({ status, reminderStatus, canReadEvents: canRead, canReadReminders: false })

it.each([
  { what: 'both decided (granted)', before: auth('authorized', 'fullAccess', true), after: null, asked: false, shown: [] },
  { what: 'both decided (denied)', before: auth('denied', 'denied'), after: null, asked: false, shown: [] },
  { what: 'calendar undecided, then allowed', before: auth('notDetermined', 'denied'), after: auth('authorized', 'denied', true), asked: true, shown: [] },
  {
    what: 'reminders undecided, then still not readable',
    before: auth('denied', 'notDetermined'),
    after: auth('denied', 'denied'),
    asked: true,
    shown: [['info', 'Caldora 需要访问系统日历和提醒事项，用于同步日程与待办。']],
  },
  {
    what: 'undecided, and the system showed no prompt',
    before: auth('notDetermined', 'notDetermined'),
    after: 'macOS 没有弹出日历授权窗口，状态仍为 notDetermined',
    asked: true,
    shown: [['warning', '系统日历或提醒事项授权未完成，可稍后在系统设置中允许 Caldora 访问。']],
  },
  { what: 'undecided, and another failure', before: auth('notDetermined', 'denied'), after: 'database is locked', asked: true, shown: [['info', 'Caldora 需要访问系统日历和提醒事项，用于同步日程与待办。']] },
])('$what', async ({ before, after, asked, shown }) => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  shell.handlers.set('mac_calendar_authorization_status', () => before)
  if (typeof after === 'string') shell.failing.set('mac_calendar_request_access', after)
  else shell.handlers.set('mac_calendar_request_access', () => after)
  await checkCalendarAccess()
  expect(shell.calls.some((c) => c.cmd === 'mac_calendar_request_access')).toBe(asked)
  expect(toasts.map((t) => [t.type, t.text])).toEqual(shown)
  expect(toasts.every((t) => t.id === 'mac-calendar-startup-access')).toBe(true)
  expect(errors.mock.calls.length).toBe(typeof after === 'string' ? 1 : 0)
  errors.mockRestore()
})
