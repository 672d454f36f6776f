/** Per-render state that the extensions share; rebuilt at the start of every parse. */
export interface RenderContext {
  footnotes: Map<string, { index: number }>
  footnoteCount: number
  footnotesRendered: number
  headings: { text: string; depth: number; index: number }[]
  scheduleMermaid: () => void
}

export function createRenderContext(scheduleMermaid: () => void): RenderContext {
  return { footnotes: new Map(), footnoteCount: 0, footnotesRendered: 0, headings: [], scheduleMermaid }
}

export function resetRenderContext(context: RenderContext): void {
  context.footnotes = new Map()
  context.footnoteCount = 0
  context.footnotesRendered = 0
  context.headings = []
}
