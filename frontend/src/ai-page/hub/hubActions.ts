// The queue cards' buttons, shared by the strip and the deliverables list: the rows this page is
// delivering on the user's request are tracked so both show them busy.

import { reactive } from 'vue'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { useHubStore, type PendingArtifact } from './hubStore'

export const delivering = reactive(new Set<string>())

export async function executeDelivery(row: PendingArtifact): Promise<void> {
  // The queue (and the agent run it delivers with) loads with the first delivery asked for.
  const queue = (await import('./start')).hubDeliveryQueue()
  if (!queue || delivering.has(row.id)) return
  delivering.add(row.id)
  try {
    await queue.execute(row, true)
  } finally {
    delivering.delete(row.id)
  }
}

export async function dismissDelivery(row: PendingArtifact): Promise<void> {
  try {
    await useHubStore().dismissPendingArtifact(row.id)
  } catch (error) {
    toast.error(errorMessage(error))
  }
}
