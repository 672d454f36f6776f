// Once per page at start: when the writer has not yet decided whether Caldora may read the system
// calendar and reminders, say why and ask the system.

import { core } from '../coreCommands'
import { errorMessage } from '../ipc'
import { dismissToast, toast } from '../toast'

interface Authorization {
  status?: string
  reminderStatus?: string
  canReadEvents?: boolean
  canReadReminders?: boolean
}

const TOAST_ID = 'mac-calendar-startup-access'
const UNDECIDED = 'notDetermined'

export async function checkCalendarAccess(): Promise<void> {
  try {
    const now = ((await core.macCalendarAuthorizationStatus()) ?? {}) as Authorization
    if (now.status !== UNDECIDED && now.reminderStatus !== UNDECIDED) return
    toast.info('Caldora 需要访问系统日历和提醒事项，用于同步日程与待办。', { id: TOAST_ID, duration: 4000 })
    const answer = ((await core.macCalendarRequestAccess()) ?? {}) as Authorization
    if (answer.canReadEvents || answer.canReadReminders) dismissToast(TOAST_ID)
  } catch (error) {
    const message = errorMessage(error)
    console.error('[mac-calendar] startup access request failed', message)
    if (message.includes(UNDECIDED) || message.includes('授权')) {
      toast.warning('系统日历或提醒事项授权未完成，可稍后在系统设置中允许 Caldora 访问。', { id: TOAST_ID, duration: 5000 })
    }
  }
}
