// A small W3C WebDriver client over fetch, enough to drive the application through
// WebKitWebDriver.

import net from 'node:net'

export class WebDriver {
  constructor(base) {
    this.base = base
    this.session = null
  }

  async request(method, path, body, timeoutMs = 120000) {
    const controller = new AbortController()
    const timer = setTimeout(() => controller.abort(), timeoutMs)
    try {
      const res = await fetch(this.base + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: controller.signal,
      })
      const text = await res.text()
      const data = text ? JSON.parse(text) : {}
      if (!res.ok) {
        const v = data.value || {}
        throw new Error(`${method} ${path}: ${res.status} ${v.error || ''} ${v.message || text}`)
      }
      return data.value
    } finally {
      clearTimeout(timer)
    }
  }

  async waitReady(timeoutMs = 60000) {
    const end = Date.now() + timeoutMs
    for (;;) {
      try {
        const status = await this.request('GET', '/status', undefined, 5000)
        if (status && status.ready !== false) return
      } catch (e) {
        if (Date.now() > end) throw e
      }
      await sleep(250)
    }
  }

  async newSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    }, 180000)
    this.session = value.sessionId
    return value
  }

  s(path) {
    return `/session/${this.session}${path}`
  }

  url() { return this.request('GET', this.s('/url')) }
  title() { return this.request('GET', this.s('/title')) }
  execute(script, args = []) { return this.request('POST', this.s('/execute/sync'), { script, args }) }
  executeAsync(script, args = []) { return this.request('POST', this.s('/execute/async'), { script, args }) }
  setTimeouts(t) { return this.request('POST', this.s('/timeouts'), t) }
  actions(actions) { return this.request('POST', this.s('/actions'), { actions }) }

  // Clicks the first element matching the selector once it is shown and nothing covers its centre,
  // as a user would wait for a closing dialog or a page being replaced. After the time-out it fails,
  // naming what still covers it.
  async clickWhenFree(css, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs
    for (;;) {
      let reason
      try {
        const el = await this.request('POST', this.s('/element'), { using: 'css selector', value: css })
        reason = await this.execute(
          `const el = arguments[0]
           const r = el.getBoundingClientRect()
           if (!r.width || !r.height) return 'not shown'
           const x = r.left + r.width / 2, y = r.top + r.height / 2
           if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null
           const top = document.elementFromPoint(x, y)
           if (!top || el === top || el.contains(top)) return null
           return 'covered by <' + top.tagName.toLowerCase() + (top.id ? '#' + top.id : '') + (top.className && typeof top.className === 'string' ? '.' + top.className.trim().split(/\\s+/).join('.') : '') + '>'`,
          [el],
        )
        if (!reason) {
          await this.request('POST', this.s(`/element/${el[Object.keys(el)[0]]}/click`), {})
          return
        }
      } catch (e) {
        reason = e.message
      }
      if (Date.now() > end) throw new Error(`cannot click ${css}: ${reason}`)
      await sleep(250)
    }
  }

  async deleteSession() {
    if (!this.session) return
    try {
      await this.request('DELETE', this.s(''), undefined, 30000)
    } catch (e) {
      // The application may already have closed its window; anything else is worth knowing when a
      // later start finds the instance still running.
      if (!/no such window/.test(e.message)) console.log(`note: deleting the WebDriver session: ${e.message}`)
    }
    this.session = null
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/** Polls `fn` until it returns a truthy value (its last error is named when time runs out). */
export async function eventually(fn, what, timeoutMs = 60000, pollMs = 250) {
  const end = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      const v = await fn()
      if (v) return v
    } catch (e) {
      last = e
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`)
    await sleep(pollMs)
  }
}

/** A TCP port on 127.0.0.1 that nothing listens on just now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}
