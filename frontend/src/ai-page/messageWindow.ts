// Only the messages near the visible part of a conversation are in the page: a long conversation
// would otherwise build, lay out and keep every one of its messages at once. The messages above and
// below stand in as two spacers, as high as their measured heights (estimated from their text until
// they have been shown once). A message shown for the first time above the view, taller or shorter
// than its estimate, moves the list by the difference, so what the writer looks at stays in place.

import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, shallowRef, toRaw, watch, type Ref } from 'vue'

export interface WindowedMessage {
  id: string
  role: string
  content: string
}

export interface MessageRange {
  start: number
  end: number
}

/** A rough height of a text not laid out yet, from its length (a line of about 45 characters). */
export function estimateTextHeight(text: string): number {
  const paragraphs = text.split(/\n{2,}/)
  const lines = paragraphs.reduce((n, p) => n + Math.max(1, Math.ceil(p.length / 45)), 0)
  return lines * 24 + (paragraphs.length - 1) * 12
}

/** A rough height of a message not shown yet, from its length. */
export function estimateMessageHeight(m: WindowedMessage): number {
  const text = typeof m.content === 'string' ? m.content : ''
  if (m.role === 'system') return 40
  const chrome = m.role === 'assistant' ? 76 : 60
  return chrome + estimateTextHeight(text)
}

/** tops[i] is where message i starts, tops[n] the height of them all. */
export function messageTops(heights: readonly number[]): number[] {
  const tops = new Array<number>(heights.length + 1)
  tops[0] = 0
  for (let i = 0; i < heights.length; i++) tops[i + 1] = tops[i]! + heights[i]!
  return tops
}

/** The messages that reach into [from, to) of the content; the last ones when that lies past them all. */
export function rangeAround(tops: readonly number[], from: number, to: number, span: number): MessageRange {
  const n = tops.length - 1
  if (n <= 0) return { start: 0, end: 0 }
  // The first message whose bottom lies below `from`.
  let lo = 0
  let hi = n
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (tops[mid + 1]! > from) hi = mid
    else lo = mid + 1
  }
  if (lo >= n) return tailRange(tops, span)
  let end = lo + 1
  while (end < n && tops[end]! < to) end++
  return { start: lo, end }
}

/** The last messages, as many as fill `span`. */
export function tailRange(tops: readonly number[], span: number): MessageRange {
  const n = tops.length - 1
  if (n <= 0) return { start: 0, end: 0 }
  let start = n - 1
  while (start > 0 && tops[n]! - tops[start]! < span) start--
  return { start, end: n }
}

const sameRange = (a: MessageRange, b: MessageRange) => a.start === b.start && a.end === b.end

/**
 * The window of a conversation list. `list` is the scrolling element; its children that carry
 * `data-message-id` are the messages shown. `update` is called on every scroll of the list.
 */
export function useMessageWindow<M extends WindowedMessage>(
  list: Ref<HTMLElement | null>,
  conversation: () => { sessionId: string | null; messages: readonly M[] },
  /** Whether the list follows its bottom: then the bottom stays in view, not what lies above. */
  following: () => boolean = () => false,
) {
  // Heights of the messages of the conversation in front, as last laid out.
  const measured = new Map<string, number>()
  const measuredVersion = shallowRef(0)
  const range = shallowRef<MessageRange>({ start: 0, end: 0 })
  let active = true

  // Estimates by message, kept while its text keeps its length: a streamed reply or a message
  // sent does not estimate the whole conversation again.
  let estimates = new WeakMap<object, { chars: number; height: number }>()
  const estimate = (m: M) => {
    const chars = typeof m.content === 'string' ? m.content.length : 0
    const key = toRaw(m)
    const known = estimates.get(key)
    if (known && known.chars === chars) return known.height
    const height = estimateMessageHeight(m)
    estimates.set(key, { chars, height })
    return height
  }
  const heights = computed(() => {
    void measuredVersion.value
    return conversation().messages.map((m) => measured.get(m.id) ?? estimate(m))
  })
  const tops = computed(() => messageTops(heights.value))
  const shown = computed(() => conversation().messages.slice(range.value.start, range.value.end))
  const spaceAbove = computed(() => tops.value[range.value.start] ?? 0)
  const spaceBelow = computed(() => {
    const t = tops.value
    return Math.max(0, (t[t.length - 1] ?? 0) - (t[range.value.end] ?? 0))
  })

  // What the list shows, when it cannot be measured (not laid out yet): about a window's height.
  const viewportOf = (el: HTMLElement | null) => el?.clientHeight || (typeof window !== 'undefined' ? window.innerHeight : 0) || 800

  function setRange(next: MessageRange) {
    if (!sameRange(next, range.value)) range.value = next
  }

  /** Puts the messages around the list's scroll position in the page. */
  function update() {
    const el = list.value
    if (!active) return
    const viewport = viewportOf(el)
    const top = el?.scrollTop ?? 0
    // A viewport above and below is in the page too, so that a scroll shows laid-out messages.
    setRange(rangeAround(tops.value, top - viewport, top + 2 * viewport, 3 * viewport))
  }

  // A conversation opens on what fills its view and a little more: the messages above it follow
  // with the first scroll, in a task of their own, so that opening it is no long block.
  function showTail() {
    setRange(tailRange(tops.value, 1.5 * viewportOf(list.value)))
  }

  // Another conversation opens on its end; nothing measured of the one before is kept.
  watch(
    () => conversation().sessionId,
    () => {
      measured.clear()
      estimates = new WeakMap()
      measuredVersion.value++
      showTail()
    },
    { immediate: true, flush: 'pre' },
  )
  // Messages added at the end are shown when the end was; fewer messages never leave the range past them.
  watch(
    () => conversation().messages.length,
    (n, old) => {
      const r = range.value
      if (r.end >= (old ?? 0)) setRange({ start: Math.min(r.start, Math.max(0, n - 1)), end: n })
      else if (r.end > n) setRange({ start: Math.min(r.start, n), end: n })
    },
    { flush: 'pre' },
  )

  let sizes: ResizeObserver | null = null
  let children: MutationObserver | null = null
  const observe = (node: Node) => {
    if (node instanceof HTMLElement && node.dataset.messageId) sizes?.observe(node)
  }

  function measure(entries: ResizeObserverEntry[]) {
    const el = list.value
    if (!el || !el.isConnected || !active) return
    const viewTop = el.getBoundingClientRect().top
    let shift = 0
    let changed = false
    for (const entry of entries) {
      const item = entry.target as HTMLElement
      const id = item.dataset.messageId
      if (!id || !item.isConnected) continue
      const height = item.getBoundingClientRect().height
      // A message not laid out (the page hidden) says nothing about its height.
      if (!height) continue
      const before = measured.get(id) ?? estimateOf(id)
      if (before !== null && Math.abs(height - before) < 0.5) {
        measured.set(id, height)
        continue
      }
      measured.set(id, height)
      changed = true
      // Above the view, its new height moves everything the writer sees.
      if (before !== null && item.getBoundingClientRect().top < viewTop - 0.5) shift += height - before
    }
    // Following the bottom, the list is taken there anyway; moving it here would also cut short
    // a smooth scroll on its way down.
    if (shift && !following()) el.scrollTop += shift
    if (changed) measuredVersion.value++
  }

  function estimateOf(id: string): number | null {
    const m = conversation().messages.find((x) => x.id === id)
    return m ? estimate(m) : null
  }

  onMounted(() => {
    const el = list.value
    if (!el) return
    if (typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined') return
    sizes = new ResizeObserver(measure)
    for (const child of Array.from(el.children)) observe(child)
    children = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of Array.from(record.removedNodes)) if (node instanceof Element) sizes?.unobserve(node)
        for (const node of Array.from(record.addedNodes)) observe(node)
      }
    })
    children.observe(el, { childList: true })
  })
  // A page put aside (the editor in front) is taken out of the document: its messages have no size then.
  onDeactivated(() => (active = false))
  onActivated(() => {
    active = true
  })
  onBeforeUnmount(() => {
    sizes?.disconnect()
    children?.disconnect()
    measured.clear()
  })

  return { shown, spaceAbove, spaceBelow, range, update, showTail }
}
