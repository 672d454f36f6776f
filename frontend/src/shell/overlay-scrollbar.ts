// `v-overlay-scrollbar`: thin scrollbars that stay out of the way until the area is hovered.

import type { Directive } from 'vue'

export const OVERLAY_SCROLLBAR_CLASS = 'cq-overlay-scrollbar'

export const overlayScrollbar: Directive<HTMLElement, boolean | undefined> = {
  mounted(el, binding) {
    if (binding.value !== false) el.classList.add(OVERLAY_SCROLLBAR_CLASS)
  },
  updated(el, binding) {
    el.classList.toggle(OVERLAY_SCROLLBAR_CLASS, binding.value !== false)
  },
  unmounted(el) {
    el.classList.remove(OVERLAY_SCROLLBAR_CLASS)
  },
}
