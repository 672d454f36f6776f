// Renders made away from the page (the render worker) cannot typeset formulas, fetch diagrams or
// run Mermaid. While deferred, the extensions leave marks that the page completes later.

let deferred = false

export function isPageWorkDeferred(): boolean {
  return deferred
}

/** Runs a render whose page work (math, diagrams) the page completes later. */
export function deferPageWork<T>(render: () => T): T {
  const before = deferred
  deferred = true
  try {
    return render()
  } finally {
    deferred = before
  }
}
