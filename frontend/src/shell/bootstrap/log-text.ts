// Text forms for records sent to the native log through `frontend_log`.

function errorLike(name: unknown, message: unknown, stack: unknown): string {
  const head = `${name ?? ''}: ${message ?? ''}`
  return (stack ? `${head}\n${stack}` : head).trim()
}

/** Text form of any value: errors as "name: message" plus stack, strings as they are, the rest as JSON. */
export function logText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value instanceof Error) return errorLike(value.name, value.message, value.stack)
  if (value && typeof value === 'object') {
    const v = value as { name?: unknown; message?: unknown; stack?: unknown }
    if (v.name !== undefined || v.message !== undefined || v.stack !== undefined) {
      return errorLike(v.name, v.message, v.stack)
    }
  }
  try {
    const json = JSON.stringify(value)
    if (json !== undefined) return json
  } catch {
    // fall through to the plain string form
  }
  try {
    return String(value)
  } catch {
    return '[unstringifiable]'
  }
}

/** JSON text of a structured log record; its fields are already texts or numbers. */
export function recordText(record: object): string {
  try {
    return JSON.stringify(record) ?? ''
  } catch {
    return logText(record)
  }
}

/** Empty texts and records that carry nothing are not worth a log line. */
export function shouldForward(text: string): boolean {
  return text !== '' && text !== '{}' && text !== '{"type":"error"}'
}

const MODULE_FAILURE =
  /Importing a module script failed|Failed to fetch dynamically imported module|error loading dynamically imported module|Outdated Optimize Dep/i

/** True when a failure means a script module of the page could not be loaded. */
export function isModuleFailure(text: string): boolean {
  return MODULE_FAILURE.test(text)
}

/**
 * Failed preloads (the bundler's "vite:preloadError" event). Only a style sheet's failure is
 * taken over, so that its module still loads: a module's own failure, taken over, would hand
 * whoever imported it no module at all. That failure goes on to its importer, and its rejection,
 * if nobody handles it, is known as judged already.
 */
export function preloadFailures() {
  const judged = new WeakSet<object>()
  return {
    /** What failed; a style sheet's failure is taken over. */
    take(event: Event): unknown {
      const payload = (event as Event & { payload?: unknown }).payload
      if (/Unable to preload CSS/i.test(logText(payload))) event.preventDefault()
      else if (payload !== null && typeof payload === 'object') judged.add(payload)
      return payload
    },
    judged(reason: unknown): boolean {
      return reason !== null && typeof reason === 'object' && judged.has(reason)
    },
  }
}

/** Files the development server prepares for dependencies; a failure there needs a reload. */
export function isPreparedDependency(url: string): boolean {
  return /\/node_modules\/\.vite\/deps\//.test(url)
}
