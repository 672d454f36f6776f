// Which of the two root views shows: an area asks, the root view switches. A document the
// system hands to the application is the common asker: it must show in the editor at once,
// not behind the AI page.

import { shallowRef } from 'vue'

export type RootViewName = 'agent' | 'editor'

export interface RootViewRequest {
  view: RootViewName
  /** Grows with every request, so asking twice for the same view is seen twice. */
  seq: number
}

export const rootViewRequest = shallowRef<RootViewRequest | null>(null)

let seq = 0

export function showRootView(view: RootViewName): void {
  rootViewRequest.value = { view, seq: ++seq }
}
