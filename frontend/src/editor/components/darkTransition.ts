// The word mark that covers the window while the colour scheme changes.

export const WORDMARK_ID = 'cq-theme-transition-wordmark'
const FADE_AFTER_MS = 280
const HIDE_AFTER_MS = 560

let fadeTimer: ReturnType<typeof setTimeout> | undefined
let hideTimer: ReturnType<typeof setTimeout> | undefined

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches
  } catch {
    return false
  }
}

function wordmark(): HTMLElement {
  let element = document.getElementById(WORDMARK_ID)
  if (!element) {
    element = document.createElement('div')
    element.id = WORDMARK_ID
    element.className = 'cq-theme-transition-wordmark'
    element.setAttribute('aria-hidden', 'true')
    const text = document.createElement('span')
    text.className = 'cq-theme-transition-wordmark-text'
    text.textContent = 'Caldora'
    element.appendChild(text)
    document.body.appendChild(element)
  }
  return element
}

/** Switches the colour scheme with `apply`, behind the word mark unless motion is unwelcome. */
export function switchColorScheme(apply: () => void): void {
  clearTimeout(fadeTimer)
  clearTimeout(hideTimer)
  if (prefersReducedMotion() || typeof document === 'undefined' || !document.body) {
    apply()
    return
  }
  const element = wordmark()
  element.hidden = false
  element.classList.add('is-visible')
  apply()
  fadeTimer = setTimeout(() => {
    element.classList.remove('is-visible')
    hideTimer = setTimeout(() => {
      element.hidden = true
    }, HIDE_AFTER_MS)
  }, FADE_AFTER_MS)
}
