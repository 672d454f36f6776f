import { isPageWorkDeferred } from './deferred'

/** The part of the Mermaid API the preview uses. */
export interface MermaidLike {
  initialize: (config: Record<string, unknown>) => void
  run: (options?: Record<string, unknown>) => Promise<void> | void
  __caldora_mermaid_initialized__?: boolean
}

type MermaidWindow = { mermaid?: MermaidLike }

let builtinLoader: () => Promise<MermaidLike | null> = async () => {
  try {
    return (await import('mermaid')).default as unknown as MermaidLike
  } catch (error) {
    console.error('[mermaid] Failed to load the diagram renderer:', error)
    return null
  }
}

/** Replaces where the built-in renderer comes from (tests give a fake). */
export function setMermaidLoader(loader: () => Promise<MermaidLike | null>): void {
  builtinLoader = loader
}

/**
 * Returns the page's Mermaid renderer, initialised once. Diagrams come from user text and model
 * output while the page holds commands that run shells, so the strict security level is forced.
 */
export async function ensureMermaidReady(): Promise<MermaidLike | null> {
  if (typeof window === 'undefined') return null
  const host = window as unknown as MermaidWindow
  let mermaid = host.mermaid ?? null
  if (!mermaid) {
    mermaid = await builtinLoader()
    if (!mermaid) return null
    host.mermaid = mermaid
  }
  if (!mermaid.__caldora_mermaid_initialized__) {
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict' })
    mermaid.__caldora_mermaid_initialized__ = true
  }
  return mermaid
}

export async function initializeMermaid(): Promise<void> {
  await ensureMermaidReady()
}

/** Renders the `.mermaid` blocks under the given elements (a render's new blocks). */
export async function runMermaidIn(roots: readonly Element[]): Promise<void> {
  const nodes = roots.flatMap((root) => (root.matches('.mermaid') ? [root] : Array.from(root.querySelectorAll('.mermaid'))))
  if (nodes.length === 0) return
  try {
    const mermaid = await ensureMermaidReady()
    await mermaid?.run({ nodes: nodes.filter((node) => node.isConnected) })
  } catch (error) {
    console.error('[mermaid] Render failed:', error)
  }
}

/** Renders every `.mermaid` block of the page; a failure leaves the source visible. */
export async function runMermaid(): Promise<void> {
  try {
    const mermaid = await ensureMermaidReady()
    await mermaid?.run({ querySelector: '.mermaid' })
  } catch (error) {
    console.error('[mermaid] Render failed:', error)
  }
}

/** One diagram run per render: every Mermaid block restarts the timer. */
export function createMermaidScheduler(run: () => Promise<void> = runMermaid): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined
  return () => {
    // A render away from the page leaves its diagrams to the page (runMermaidIn).
    if (typeof window === 'undefined' || isPageWorkDeferred()) return
    if (timer !== undefined) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = undefined
      void run()
    }, 0)
  }
}
