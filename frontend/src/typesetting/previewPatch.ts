// The live preview takes a new render by replacing only the blocks that changed. Typing changes
// one paragraph; replacing the whole article made the engine rebuild and lay out every block.

/** Replaces the content of `host` with `html`, keeping every unchanged leading and trailing node. */
export function patchPreview(host: Element, html: string): void {
  const template = host.ownerDocument.createElement('template')
  template.innerHTML = html
  patchChildren(host, template.content)
}

function patchChildren(parent: Element, next: DocumentFragment | Element): void {
  const before = Array.from(parent.childNodes)
  const after = Array.from(next.childNodes)
  let start = 0
  while (start < before.length && start < after.length && before[start]!.isEqualNode(after[start]!)) start++
  let endBefore = before.length
  let endAfter = after.length
  while (endBefore > start && endAfter > start && before[endBefore - 1]!.isEqualNode(after[endAfter - 1]!)) {
    endBefore--
    endAfter--
  }
  // One element changed in place (the article container, a long list): compare inside it.
  const old = before[start]
  const now = after[start]
  if (endBefore - start === 1 && endAfter - start === 1 && old instanceof Element && now instanceof Element && sameShell(old, now)) {
    patchChildren(old, now)
    return
  }
  const anchor = before[endBefore] ?? null
  for (let i = start; i < endBefore; i++) before[i]!.remove()
  for (let i = start; i < endAfter; i++) parent.insertBefore(after[i]!, anchor)
}

function sameShell(a: Element, b: Element): boolean {
  if (a.tagName !== b.tagName || a.attributes.length !== b.attributes.length) return false
  for (const attribute of Array.from(a.attributes)) {
    if (b.getAttribute(attribute.name) !== attribute.value) return false
  }
  return true
}
