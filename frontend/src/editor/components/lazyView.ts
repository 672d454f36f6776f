// Views hidden when the editor opens load with their first use, so the first view starts light.

import { defineAsyncComponent, defineComponent, ref, watch, type Component, type Ref } from 'vue'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { useEditorStore } from '../stores/editor'

// Shown in place of a view whose code did not arrive; the toast has said why.
const NotLoaded = defineComponent({ render: () => null })

/**
 * A component loaded on its first mount; a failed load is told to the writer, naming the view, and
 * the next mount tries again.
 */
export function lazyView(label: string, load: () => Promise<Component | { default: Component }>): Component {
  return defineAsyncComponent({
    loader: load,
    errorComponent: NotLoaded,
    onError(error, _retry, fail) {
      toast.error(`${label}加载失败：${errorMessage(error)}`)
      fail()
    },
  })
}

/**
 * True from the first time `isOpen` holds: a view mounted from then on keeps what it holds when it
 * closes, and a request made before its code arrived is shown once it has.
 */
export function openedOnce(isOpen: () => boolean): Readonly<Ref<boolean>> {
  const opened = ref(false)
  watch(isOpen, (open) => open && (opened.value = true), { immediate: true })
  return opened
}

/**
 * Fetches a view's code once the editor shows its document and the page is idle, for views whose
 * first opening must feel instant. A failed fetch is told when the view is opened.
 */
export function preloadWhenIdle(load: () => Promise<unknown>): void {
  const editor = useEditorStore()
  let started = false
  watch(
    () => editor.editor,
    (view) => {
      if (!view || started) return
      started = true
      const run = () => void load().catch(() => {})
      if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(run, { timeout: 2000 })
      else setTimeout(run, 200)
    },
    { immediate: true },
  )
}
