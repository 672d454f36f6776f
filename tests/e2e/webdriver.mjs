// A small W3C WebDriver client over fetch, enough to drive the application through
// WebKitWebDriver.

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
  screenshot() { return this.request('GET', this.s('/screenshot')) }
  setTimeouts(t) { return this.request('POST', this.s('/timeouts'), t) }
  actions(actions) { return this.request('POST', this.s('/actions'), { actions }) }

  async deleteSession() {
    if (!this.session) return
    try {
      await this.request('DELETE', this.s(''), undefined, 30000)
    } catch {
      // The application may already have closed its window.
    }
    this.session = null
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}
