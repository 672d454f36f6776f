// A conversation list that follows its bottom while the user stays there: new content scrolls into
// view through the frame scheduler, and a scroll up by the user stops the following until the user
// comes back down (or asks for it with a forced request).
import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch, type Ref } from 'vue'
import { SCROLL_REQUESTS, createScrollScheduler, type ScrollRequest } from './scrollScheduler'

/** Closer to the bottom than this counts as being at the bottom. */
export const AT_BOTTOM_PX = 48

interface ScrollPosition {
  scrollTop: number
  scrollHeight: number
  clientHeight: number
}

/** A scroll this soon after the user's wheel, touch, key or pointer on the list is the user's. */
export const USER_SCROLL_MS = 1000

/**
 * Whether a list follows its bottom after a scroll event moved it from `previousTop`. `byUser` says
 * whether the user was working the list just then: the page moves it up too (content above that
 * shrinks, a layout that settles), and that is no reason to stop following.
 */
export function followsAfterScroll(following: boolean, previousTop: number, box: ScrollPosition, byUser = true): boolean {
  const distance = box.scrollHeight - box.scrollTop - box.clientHeight
  // Right at the bottom, e.g. after content shrank and the browser pulled the list up.
  if (distance < 1) return true
  // Only a move up is the user leaving; growing content or a scroll still on its way down is not.
  if (byUser && box.scrollTop < previousTop - 1) return false
  if (distance < AT_BOTTOM_PX) return true
  return following
}

interface ConversationShape {
  sessionId: string | null
  messages: ReadonlyArray<{ role: string; content: string }>
}

/**
 * The scroll a conversation change asks for: a switched session lands on its bottom at once, a
 * message the user just sent is brought into view even when the list was scrolled away, anything
 * else is followed only while the list is at the bottom.
 */
export function scrollRequestFor(previous: { sessionId: string | null; count: number } | undefined, now: ConversationShape): ScrollRequest {
  if (!previous || previous.sessionId !== now.sessionId) return SCROLL_REQUESTS.sessionSwitch
  if (now.messages.slice(previous.count).some((m) => m.role === 'user')) return SCROLL_REQUESTS.userMessage
  return SCROLL_REQUESTS.streamedText
}

/** Follows the bottom of a list that shows the messages of a session. */
export function useFollowConversation(list: Ref<HTMLElement | null>, conversation: () => ConversationShape) {
  const follow = useFollowBottom(list)
  watch(
    () => [conversation().sessionId, conversation().messages.length] as const,
    (_now, old) => follow.scrollToBottom(scrollRequestFor(old && { sessionId: old[0], count: old[1] }, conversation())),
    { immediate: true },
  )
  const textLengths = computed(() => conversation().messages.map((m) => m.content.length).join(','))
  watch(textLengths, () => follow.scrollToBottom(SCROLL_REQUESTS.streamedText))
  return follow
}

export function useFollowBottom(list: Ref<HTMLElement | null>) {
  const following = ref(true)
  let lastTop = 0
  const scheduler = createScrollScheduler({ box: () => list.value, following: () => following.value })

  function scrollToBottom(request: ScrollRequest = SCROLL_REQUESTS.streamedText) {
    if (request.force) following.value = true
    scheduler.request(request)
  }

  // When the user last worked the list (wheel, touch, keys, the scroll bar held).
  let userActedAt = -Infinity
  let pointerHeld = false
  const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())
  const acted = () => (userActedAt = now())
  const byUser = () => pointerHeld || now() - userActedAt < USER_SCROLL_MS

  function onScroll() {
    const el = list.value
    if (!el) return
    following.value = followsAfterScroll(following.value, lastTop, el, byUser())
    lastTop = el.scrollTop
  }

  // Messages also grow without new text: the typewriter reveal, tool groups, cards and images that
  // finish loading; and the list itself changes size with the window.
  let grown: ResizeObserver | null = null
  let added: MutationObserver | null = null
  let removeReleased = () => {}
  onMounted(() => {
    const el = list.value
    if (!el) return
    for (const name of ['wheel', 'touchmove', 'keydown']) el.addEventListener(name, acted, { passive: true })
    el.addEventListener('pointerdown', (event) => {
      // A press on a control of a message (重试, 复制, a link) is no scroll gesture; one on the text
      // (a selection dragged past the edge scrolls the list) or on the scroll bar is.
      const target = event.target
      if (target !== el && target instanceof Element && target.closest('button, a, input, textarea, select, [role="button"]')) return
      acted()
      // Only a press on the list itself (its scroll bar) holds it. A press on a message's button
      // whose element is replaced before the release never sees its pointerup reach the window,
      // and would hold the list for good: every later move of the page would count as the user's.
      if (event.target === el) pointerHeld = true
    })
    const released = () => {
      if (!pointerHeld) return
      pointerHeld = false
      acted()
    }
    window.addEventListener('pointerup', released)
    window.addEventListener('pointercancel', released)
    removeReleased = () => {
      window.removeEventListener('pointerup', released)
      window.removeEventListener('pointercancel', released)
    }
    if (typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined') return
    const observer = new ResizeObserver(() => scrollToBottom(SCROLL_REQUESTS.streamedText))
    grown = observer
    observer.observe(el)
    for (const child of Array.from(el.children)) observer.observe(child)
    added = new MutationObserver((records) => {
      // Messages of a session left are let go, or the observer would keep them alive.
      for (const record of records) {
        for (const node of Array.from(record.removedNodes)) if (node instanceof Element) observer.unobserve(node)
        for (const node of Array.from(record.addedNodes)) if (node instanceof Element) observer.observe(node)
      }
    })
    added.observe(el, { childList: true })
  })
  // A page put aside is taken out of the document, which forgets where its list was scrolled to:
  // it comes back where the writer left it.
  let keptTop: number | null = null
  onDeactivated(() => {
    keptTop = list.value?.scrollTop ?? null
  })
  onActivated(() => {
    const el = list.value
    if (!el || keptTop === null) return
    if (Math.abs(el.scrollTop - keptTop) >= 1) el.scrollTop = keptTop
    lastTop = el.scrollTop
    keptTop = null
    if (following.value) scrollToBottom(SCROLL_REQUESTS.streamedText)
  })
  onBeforeUnmount(() => {
    grown?.disconnect()
    added?.disconnect()
    removeReleased()
    scheduler.cancel()
  })

  return { following, onScroll, scrollToBottom }
}
