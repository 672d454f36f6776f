// The mark a render away from the page leaves where the page is to typeset a formula.

/** Whether a block of HTML holds formulas still to be typeset. */
export function hasMathMarks(html: string): boolean {
  return html.includes('<caldora-math ')
}
