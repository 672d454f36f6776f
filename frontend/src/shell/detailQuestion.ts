// A yes/no question that shows a text whole (a script, a command) before the user answers: a
// Naive UI dialog with the text scrollable in a monospace face, never cut.

import { createDiscreteApi, zhCN, dateZhCN, type DialogApi } from 'naive-ui'
import { h } from 'vue'

let api: DialogApi | null = null
const dialogs = () => (api ??= createDiscreteApi(['dialog'], { configProviderProps: { locale: zhCN, dateLocale: dateZhCN } }).dialog)

export interface DetailQuestion {
  title: string
  message: string
  /** The text shown whole below the message. */
  detail: string
  yes: string
  no?: string
  /** Marks the dialog for automation. */
  testId?: string
}

/** True when the user answered yes; closing the dialog counts as no. */
export function askWithDetail(q: DetailQuestion): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false
    const answer = (yes: boolean) => {
      if (answered) return
      answered = true
      resolve(yes)
    }
    dialogs().warning({
      title: q.title,
      style: 'width: 600px; max-width: 92vw',
      maskClosable: false,
      content: () =>
        h('div', { 'data-testid': q.testId ?? 'detail-question' }, [
          h('p', { style: 'margin: 0 0 8px' }, q.message),
          h(
            'pre',
            {
              'data-testid': 'detail-question-text',
              style:
                'max-height: 260px; overflow: auto; margin: 0; padding: 8px; white-space: pre; font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 12px; background: rgba(127,127,127,.1); border-radius: 4px',
            },
            q.detail,
          ),
        ]),
      positiveText: q.yes,
      negativeText: q.no ?? '取消',
      onPositiveClick: () => answer(true),
      onNegativeClick: () => answer(false),
      onClose: () => answer(false),
      onMaskClick: () => answer(false),
      onAfterLeave: () => answer(false),
    })
  })
}
