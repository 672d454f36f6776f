// Which of the two root views shows: an area asks, the root view switches. A document the
// system hands to the application is the common asker: it must show in the editor at once,
// not behind the AI page.

import { shallowRef } from 'vue'
import { afterNextPaint } from './afterPaint'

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
let viewMounted = false
let documentPending = false

/**
 * Settles once the first view (the onboarding or a page view) has mounted, or its load failed,
 * and, in a window handed documents at start, once the first of them shows (or failed to open).
 * Background work the writer does not wait for starts after it, so it does not compete with
 * that view for the page's one thread. Mounting, not drawing, decides: a window started hidden
 * draws no frames and must still start its services.
 */
export const firstViewShown = new Promise<void>((resolve) => (shown = resolve))

function settleFirstView(): void {
  if (viewMounted && !documentPending) shown()
}

export function markFirstViewShown(): void {
  viewMounted = true
  settleFirstView()
}

/** How long the first view waits for a handed document before the rest starts anyway. */
export const HANDED_DOCUMENT_WAIT_MS = 3000

/** The window was handed documents at start: the first view waits for the first of them. */
export function awaitHandedDocument(): void {
  if (documentPending) return
  documentPending = true
  setTimeout(markHandedDocumentSettled, HANDED_DOCUMENT_WAIT_MS)
}

/** The first handed document shows, or failed to open. */
export function markHandedDocumentSettled(): void {
  documentPending = false
  settleFirstView()
}

const nextPaint = () => new Promise<void>((resolve) => afterNextPaint(resolve))

// The work waiting for the first view, in the order it was asked for. It starts a frame after the
// one that follows the first view: a key pressed as the page appears is answered in that frame,
// and run in the task right after the first one, the work held it back by the whole of its piece.
let drawnQueue: Promise<void> = firstViewShown.then(nextPaint).then(nextPaint)

/**
 * Runs once the first view has shown (see firstViewShown) and three frames have been drawn since. Each
 * waits for a frame after the one before it ran: started all at once, the loads behind them held
 * the page past the frame that answers the writer's first key.
 */
export function afterFirstViewDrawn(run: () => void): void {
  drawnQueue = drawnQueue.then(
    () =>
      new Promise<void>((resolve) =>
        afterNextPaint(() => {
          try {
            run()
          } finally {
            resolve()
          }
        }),
      ),
  )
}

// The loads and starts that go in turn after the first view.
let turns: Promise<void> = Promise.resolve()

/** How long the next in turn waits for a start that has not settled (it waits on the core, say). */
export const START_TURN_MS = 100
/** How long it waits for a load that has not arrived: one that never does holds up nothing behind it. */
export const LOAD_TURN_MS = 1000

function inTurn<T>(run: () => Promise<T>, holdsTurnMs: number): Promise<T> {
  let began = () => {}
  const started = new Promise<void>((resolve) => (began = resolve))
  const mine = turns.then(
    () =>
      new Promise<T>((resolve, reject) =>
        afterFirstViewDrawn(() => {
          began()
          Promise.resolve().then(run).then(resolve, reject)
        }),
      ),
  )
  const settled = mine.then(
    () => undefined,
    () => undefined,
  )
  turns = Promise.race([settled, started.then(() => new Promise<void>((resolve) => setTimeout(resolve, holdsTurnMs)))])
  return mine
}

/**
 * Loads modules once the first view has been drawn, one load at a time: each starts a frame after
 * the one before it has arrived (or failed, or LOAD_TURN_MS have passed). A module graph runs in
 * one task once all of it is there, and two that arrived together (the settings store and the
 * popups' code) held the page for ~50 ms.
 */
export function loadAfterFirstView<T>(load: () => Promise<T>): Promise<T> {
  return inTurn(load, LOAD_TURN_MS)
}

/**
 * Starts a background service (its modules load first) in the same turns as the loads above; the
 * next in turn waits for it to settle, or START_TURN_MS at most.
 */
export function startAfterFirstView<T>(start: () => Promise<T>): Promise<T> {
  return inTurn(start, START_TURN_MS)
}
