// Entry of the classic script that index.html runs before anything else.
import { installEarlyBootstrap } from './early'

declare global {
  interface Window {
    MathJax?: unknown
  }
}

// Settings the TeX-to-SVG typesetter reads when it starts.
if (window.MathJax === undefined) {
  window.MathJax = { tex: { tags: 'ams' }, svg: { fontCache: 'none' } }
}

installEarlyBootstrap(window as unknown as Parameters<typeof installEarlyBootstrap>[0])
