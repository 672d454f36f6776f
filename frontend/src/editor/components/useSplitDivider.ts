// Dragging the divider between editor and preview: the editor's share, 25 to 75 percent.

import { ref, type Ref } from 'vue'

export const DEFAULT_EDITOR_PERCENT = 50

export function clampPercent(value: number): number {
  return Math.min(75, Math.max(25, value))
}

export function useSplitDivider(host: Ref<HTMLElement | null>) {
  const percent = ref(DEFAULT_EDITOR_PERCENT)

  function start(event: PointerEvent): void {
    const width = host.value?.getBoundingClientRect().width ?? 0
    if (!width) return
    event.preventDefault()
    const startX = event.clientX
    const startPercent = percent.value
    let frame = 0
    let latestX = startX
    const body = document.body
    const previous = { cursor: body.style.cursor, select: body.style.userSelect }
    body.style.cursor = 'col-resize'
    body.style.userSelect = 'none'
    const move = (e: PointerEvent) => {
      latestX = e.clientX
      if (frame) return
      frame = requestAnimationFrame(() => {
        frame = 0
        percent.value = clampPercent(startPercent + ((latestX - startX) / width) * 100)
      })
    }
    const end = () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', end)
      window.removeEventListener('pointercancel', end)
      if (frame) cancelAnimationFrame(frame)
      body.style.cursor = previous.cursor
      body.style.userSelect = previous.select
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', end)
    window.addEventListener('pointercancel', end)
  }

  return { percent, start, reset: () => (percent.value = DEFAULT_EDITOR_PERCENT) }
}
