// The composer area lies over the bottom of the conversation; its measured height is published as
// `--agent-prompt-input-height`, from which the list takes its bottom padding and the "回到底部"
// button its place, so the last message is never under the composer.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export const PROMPT_INPUT_HEIGHT_VAR = '--agent-prompt-input-height'
export const DEFAULT_PROMPT_INPUT_HEIGHT = 156
export const MIN_PROMPT_INPUT_HEIGHT = 128

/** The height to publish for a measured one (null before the first measurement). */
export function promptInputHeight(measured: number | null): number {
  if (measured === null || !Number.isFinite(measured)) return DEFAULT_PROMPT_INPUT_HEIGHT
  return Math.max(MIN_PROMPT_INPUT_HEIGHT, Math.ceil(measured))
}

/** The composer area's published height in pixels; `changed` runs after every new value. */
export function usePromptInputHeight(area: Ref<HTMLElement | null>, changed: () => void): Ref<number> {
  const height = ref(DEFAULT_PROMPT_INPUT_HEIGHT)
  let observer: ResizeObserver | null = null
  onMounted(() => {
    const el = area.value
    if (!el || typeof ResizeObserver === 'undefined') return
    observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1]
      if (!entry) return
      const next = promptInputHeight(entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight)
      if (next === height.value) return
      height.value = next
      changed()
    })
    observer.observe(el)
  })
  onBeforeUnmount(() => observer?.disconnect())
  return height
}
