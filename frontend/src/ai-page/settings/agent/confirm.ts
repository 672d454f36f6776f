// One question at a time for a panel, answered through ConfirmStrip.

import { shallowRef } from 'vue'
import type { PendingConfirm } from './ConfirmStrip.vue'

export function usePanelConfirm() {
  const pending = shallowRef<PendingConfirm | null>(null)
  function ask(question: Omit<PendingConfirm, 'resolve'>): Promise<boolean> {
    pending.value?.resolve(false)
    return new Promise((resolve) => {
      pending.value = {
        ...question,
        resolve: (ok) => {
          pending.value = null
          resolve(ok)
        },
      }
    })
  }
  return { pending, ask }
}
