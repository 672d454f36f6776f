// Naive's popups (popover, popselect, tooltip, dropdown) with their code loaded once the first
// view has been drawn. Their code (the popover, the follower that places it, the menus and the
// virtual list behind them) and the set-up of each instance held the AI page's first frame about
// 30 ms, though nothing opens before the writer clicks. Until its code is there, a deferred popup
// draws its trigger alone; a click on the trigger meanwhile loads it at once and opens it when it
// is there.

import { cloneVNode, defineAsyncComponent, defineComponent, getCurrentInstance, h, isVNode, nextTick, onBeforeUnmount, shallowRef, type Component, type VNode } from 'vue'
import { loadOnce } from './lazyService'
import { loadAfterFirstView } from './rootView'

export interface DeferredPopupOptions {
  /** The component's name (in the developer tools, and for stubs in tests). */
  name?: string
  /** The slot the popup draws as its trigger: `trigger` for a popover or tooltip. */
  triggerSlot?: string
}

/** The first element a drawn popup shows: its trigger (Naive's popups draw it in a fragment). */
function triggerElement(tree: VNode | null): HTMLElement | null {
  for (let node = (tree?.el ?? null) as Node | null; node && node !== tree?.anchor; node = node.nextSibling) {
    if (node instanceof HTMLElement) return node
  }
  return null
}

/** `load` resolves to the popup component; it is loaded once for every instance. */
export function deferredPopup(load: () => Promise<Component>, { name = 'DeferredPopup', triggerSlot = 'default' }: DeferredPopupOptions = {}): Component {
  let loaded: Component | null = null
  // The drawn instances waiting for the code.
  const waiting = new Set<(popup: Component) => void>()
  const loadPopup = loadOnce(() =>
    load().then((popup) => {
      loaded = popup
      for (const arrived of [...waiting]) arrived(popup)
      waiting.clear()
      return popup
    }),
  )
  const failed = (error: unknown) => console.error('[popup] could not load', error)
  const loadNow = () => {
    loadPopup().catch(failed)
  }
  let queued = false
  // One load after the first frame, however many instances the page draws.
  const loadAfterFirstViewOnce = () => {
    if (queued) return
    queued = true
    loadAfterFirstView(loadPopup).catch(failed)
  }

  return defineComponent({
    name,
    inheritAttrs: false,
    setup(_, { attrs, slots }) {
      const popup = shallowRef<Component | null>(loaded)
      const instance = getCurrentInstance()
      // A click on the trigger before the popup was there: once the popup has drawn the trigger,
      // the click is made again on it, so that the popup opens the way a click opens it (its page
      // hears of it when it holds the popup's state).
      let clickedEarly = false
      if (!loaded) {
        const arrived = (component: Component) => {
          popup.value = component
          if (clickedEarly) void nextTick(() => triggerElement(instance?.subTree ?? null)?.click())
        }
        waiting.add(arrived)
        onBeforeUnmount(() => waiting.delete(arrived))
        loadAfterFirstViewOnce()
      }
      const clicked = () => {
        clickedEarly = true
        loadNow()
      }
      return () => {
        if (popup.value) return h(popup.value, attrs, slots)
        // Opened by its page before its code was there: it loads at once (one load for all calls).
        if (attrs.show) loadNow()
        const trigger: VNode[] = (slots[triggerSlot]?.() ?? []).filter(isVNode)
        return trigger.map((node) => (typeof node.type === 'symbol' ? node : cloneVNode(node, { onClick: clicked })))
      }
    },
  })
}

/** The deferred popups the pages use. */
export const DeferredPopover = deferredPopup(() => import('./onDemandWidgets/popover').then((m) => m.NPopover), { name: 'DeferredPopover', triggerSlot: 'trigger' })
export const DeferredPopselect = deferredPopup(() => import('./onDemandWidgets/popselect').then((m) => m.NPopselect), { name: 'DeferredPopselect' })
export const DeferredTooltip = deferredPopup(() => import('./onDemandWidgets/popover').then((m) => m.NTooltip), { name: 'DeferredTooltip', triggerSlot: 'trigger' })
export const DeferredDropdown = deferredPopup(() => import('./onDemandWidgets/dropdown').then((m) => m.NDropdown), { name: 'DeferredDropdown' })
/** A switch inside a popup's content, loaded with the popups. */
export const DeferredSwitch = defineAsyncComponent(() => import('./onDemandWidgets/switch').then((m) => m.NSwitch))
/** Naive's input where a field only shows on demand. */
export const DeferredInput = defineAsyncComponent(() => import('./onDemandWidgets/input').then((m) => m.NInput))
