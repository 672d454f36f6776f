/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Address of the article script on the content server (https); unset means it is not loaded. */
  readonly VITE_CALDORA_ARTICLE_SCRIPT_URL?: string
  /** Subresource-integrity hash of that script; without it the script is not loaded. */
  readonly VITE_CALDORA_ARTICLE_SCRIPT_INTEGRITY?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
