// Naive UI's dark theme holds the dark styles of every component, a large part of the library: a
// light window never loads it, a dark one loads it once, when a provider first needs it.
import { shallowRef } from 'vue'
import type { GlobalTheme } from 'naive-ui'

/** The dark theme once it has loaded, else null (components show the light theme meanwhile). */
export const naiveDarkTheme = shallowRef<GlobalTheme | null>(null)

let loading: Promise<void> | null = null

/** Loads the dark theme once; a failed load is logged and tried again on the next call. */
export function loadNaiveDarkTheme(load: () => Promise<{ darkTheme: GlobalTheme }> = () => import('./naiveDarkThemeModule')): Promise<void> {
  loading ??= load().then(
    (module) => {
      naiveDarkTheme.value = module.darkTheme
    },
    (error: unknown) => {
      loading = null
      console.error('[UI] the dark theme did not load', error)
    },
  )
  return loading
}
