// The call library wraps failures (retries exhausted, a broken stream after a good head);
// the user must see the cause's own text, so the wrappers are peeled off here.

import { maskSecretText } from '../shell/secretText'

export const CREATION_CANCELLED = 'CREATION_CANCELLED'

export class CancelledError extends Error {
  readonly code = CREATION_CANCELLED
  constructor() {
    super(CREATION_CANCELLED)
    this.name = 'CancelledError'
  }
}

export function isCancellation(error: unknown): boolean {
  if (!error || typeof error !== 'object') return false
  const e = error as { message?: unknown; code?: unknown }
  return e.message === CREATION_CANCELLED || e.code === CREATION_CANCELLED
}

const WRAPPER_NAMES = new Set(['AI_RetryError', 'AI_NoOutputGeneratedError'])
const WRAPPER_MESSAGES = ['Failed to process successful response', 'No output generated']

/** The innermost meaningful failure: a wrapper of the call library gives way to its cause. */
export function unwrapModelError(error: unknown): unknown {
  let current = error
  for (let depth = 0; depth < 8; depth++) {
    if (!current || typeof current !== 'object') return current
    if (isCancellation(current)) return current
    const e = current as { name?: string; message?: string; cause?: unknown; lastError?: unknown; errors?: unknown[] }
    if (e.name === 'AI_RetryError' && e.lastError !== undefined) {
      current = e.lastError
      continue
    }
    const wrapper = WRAPPER_NAMES.has(String(e.name)) || WRAPPER_MESSAGES.some((m) => String(e.message ?? '').startsWith(m))
    if (wrapper && e.cause !== undefined) {
      current = e.cause
      continue
    }
    return current
  }
  return current
}

/** The failure as an Error whose message shows no configured key. */
export function toError(error: unknown): Error {
  const e = plainError(error)
  const masked = maskSecretText(e.message)
  if (masked === e.message) return e
  try {
    e.message = masked
    return e
  } catch {
    return Object.assign(new Error(masked), { name: e.name })
  }
}

function plainError(error: unknown): Error {
  const inner = unwrapModelError(error)
  if (inner instanceof Error) return inner
  if (typeof inner === 'string') return new Error(inner)
  if (inner && typeof inner === 'object' && typeof (inner as { message?: unknown }).message === 'string') {
    const e = new Error((inner as { message: string }).message)
    Object.assign(e, inner)
    return e
  }
  return new Error(String(inner))
}
