// Where the selection toolbar goes, in pixels relative to the editor's box.

export interface Box {
  left: number
  top: number
  right: number
  bottom: number
}

export interface PlacementInput {
  editor: Box
  /** The first and last visible characters of the selection; null when none of it is visible. */
  first: Box | null
  last: Box | null
  wholeDocument: boolean
  toolbarWidth: number
}

export const EDGE_MARGIN = 8
export const ABOVE_GAP = 40
export const BELOW_GAP = 8
export const WHOLE_DOCUMENT_TOP = 100

/** The toolbar's left edge and top, or null when it should stay hidden. */
export function placeToolbar(input: PlacementInput): { left: number; top: number } | null {
  const { editor, first, last, toolbarWidth } = input
  const width = editor.right - editor.left
  const clampLeft = (centre: number) => {
    const left = centre - toolbarWidth / 2
    return Math.max(EDGE_MARGIN, Math.min(left, width - EDGE_MARGIN - toolbarWidth))
  }
  if (input.wholeDocument) return { left: clampLeft(width / 2), top: WHOLE_DOCUMENT_TOP }
  if (!first || !last) return null
  const centre = Math.max(EDGE_MARGIN, Math.min((first.left + last.right) / 2 - editor.left, width - EDGE_MARGIN))
  const selectionTop = Math.min(first.top, last.top) - editor.top
  const selectionBottom = Math.max(first.bottom, last.bottom) - editor.top
  const above = selectionTop - ABOVE_GAP
  return { left: clampLeft(centre), top: above < 4 ? selectionBottom + BELOW_GAP : above }
}

/** A plain left click that did not drag: it collapses an existing selection to the click point. */
export function isPlainClick(down: { x: number; y: number }, up: { x: number; y: number; button: number; modifiers: boolean }): boolean {
  return up.button === 0 && !up.modifiers && Math.hypot(up.x - down.x, up.y - down.y) <= 3
}
