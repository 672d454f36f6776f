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

let shown = () => {}

/**
 * Settles once the first view (the onboarding or a page view) has mounted, or its load failed.
 * Background work the writer does not wait for starts after it, so it does not compete with
 * that view for the page's one thread. Mounting, not drawing, decides: a window started hidden
 * draws no frames and must still start its services.
 */
export const firstViewShown = new Promise<void>((resolve) => (shown = resolve))

export function markFirstViewShown(): void {
  shown()
}
