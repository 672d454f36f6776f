// The window checks' WebDriver client: a WebdriverIO session (classic WebDriver, which is all that
// WebKitWebDriver speaks) behind the small interface the checks were written against.

import { createRequire } from 'node:module'
import net from 'node:net'

// WebdriverIO is installed with the frontend's packages; its CommonJS entry loads the ES module.
const { remote } = createRequire(new URL('../../frontend/package.json', import.meta.url))('webdriverio')

const SESSION_TIMEOUT_MS = 180000
const COMMAND_TIMEOUT_MS = 120000

// The library takes any reply whose value has an "error" (or a stack trace) field for a failed
// command, even a script's own result such as the page's { ok: false, error } answers. A reply the
// driver sent as a success (status 200) is wrapped here, so that it arrives as the script gave it.
const KEPT = 'caldora-e2e-kept-value'
function keepScriptResults(response) {
  const value = response && response.statusCode === 200 && response.body && response.body.value
  if (value && typeof value === 'object' && ('error' in value || 'stacktrace' in value || 'stackTrace' in value)) {
    return { ...response, body: { ...response.body, value: { [KEPT]: value } } }
  }
  return response
}

// The WebDriver endpoints the checks reach by path, each with the library's command for it.
const routes = [
  ['DELETE', /^$/, (b) => b.deleteSession()],
  ['GET', /^\/url$/, (b) => b.getUrl()],
  ['GET', /^\/title$/, (b) => b.getTitle()],
  ['GET', /^\/screenshot$/, (b) => b.takeScreenshot()],
  ['POST', /^\/timeouts$/, (b, _, t) => b.setTimeouts(t.implicit, t.pageLoad, t.script)],
  ['POST', /^\/actions$/, (b, _, body) => b.performActions(body.actions)],
  ['POST', /^\/execute\/sync$/, (b, _, body) => b.executeScript(body.script, body.args || [])],
  ['POST', /^\/execute\/async$/, (b, _, body) => b.executeAsyncScript(body.script, body.args || [])],
  ['POST', /^\/element$/, (b, _, body) => b.findElement(body.using, body.value)],
  ['POST', /^\/element\/([^/]+)\/click$/, (b, id) => b.elementClick(id)],
  ['POST', /^\/element\/([^/]+)\/value$/, (b, id, body) => b.elementSendKeys(id, body.text)],
  ['POST', /^\/element\/([^/]+)\/clear$/, (b, id) => b.elementClear(id)],
]

export class WebDriver {
  constructor(base) {
    const url = new URL(base)
    this.base = base
    this.hostname = url.hostname
    this.port = Number(url.port)
    this.browser = null
  }

  get session() {
    return this.browser ? this.browser.sessionId : null
  }

  // Forgetting the session without deleting it: for an application that has already ended.
  set session(value) {
    if (value !== null) throw new Error('a session is only started by newSession')
    this.browser = null
  }

  /** One WebDriver command by its method and path (as built by `s`), run by the library. */
  async request(method, path, body, timeoutMs = COMMAND_TIMEOUT_MS) {
    const prefix = `/session/${this.session}`
    if (!this.browser || !(path === prefix || path.startsWith(prefix + '/'))) throw new Error(`${method} ${path}: no such session`)
    const rest = path.slice(prefix.length)
    for (const [m, pattern, command] of routes) {
      const match = m === method && pattern.exec(rest)
      if (!match) continue
      const id = match[1] === undefined ? undefined : decodeURIComponent(match[1])
      let value
      try {
        value = await this.within(timeoutMs, () => command(this.browser, id, body || {}))
      } catch (e) {
        throw new Error(`${method} ${path}: ${e.name && e.name !== 'Error' ? e.name + ': ' : ''}${e.message}`)
      }
      if (value && typeof value === 'object' && KEPT in value) return value[KEPT]
      // The library hands a missing element back as its error rather than failing.
      if (value && typeof value === 'object' && typeof value.error === 'string') {
        throw new Error(`${method} ${path}: ${value.error} ${value.message || ''}`.trimEnd())
      }
      return value === undefined ? null : value
    }
    throw new Error(`${method} ${path}: not a command of this client`)
  }

  // The library's own request time-out is not to be relied on: on Node 20 its timer can be
  // collected as garbage before it fires (AbortSignal.any holds it weakly), and the request then
  // waits for the connection's time-out of the session's start. So a command's time-out is kept
  // here; an answer that comes later is dropped.
  async within(timeoutMs, fn) {
    let timer
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms without an answer`)), timeoutMs)
    })
    try {
      return await Promise.race([fn(), late])
    } finally {
      clearTimeout(timer)
    }
  }

  // The driver's readiness, before there is any session for the library to send it through.
  async waitReady(timeoutMs = 60000) {
    const end = Date.now() + timeoutMs
    for (;;) {
      try {
        const res = await fetch(this.base + '/status', { signal: AbortSignal.timeout(5000) })
        const status = (await res.json()).value
        if (res.ok && status && status.ready !== false) return
        throw new Error(`status ${res.status}: ${JSON.stringify(status)}`)
      } catch (e) {
        if (Date.now() > end) throw e
      }
      await sleep(250)
    }
  }

  async newSession(binary, args) {
    this.browser = await remote({
      hostname: this.hostname,
      port: this.port,
      path: '/',
      logLevel: 'silent',
      // Nothing is sent twice: a command repeated after an error could type or click twice.
      connectionRetryCount: 0,
      connectionRetryTimeout: SESSION_TIMEOUT_MS,
      transformResponse: keepScriptResults,
      capabilities: { 'wdio:enforceWebDriverClassic': true, 'webkitgtk:browserOptions': { binary, args } },
    })
    return { sessionId: this.browser.sessionId, capabilities: this.browser.capabilities }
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

  // Clicks the first element matching the selector once it is shown, holds still and nothing covers
  // its centre, as a user would wait for a closing dialog, a page being replaced or a bar whose
  // buttons are still arriving. Still means the same box in two frames one after the other: a
  // click aimed at a box that moves lands on whatever comes there. After the time-out it fails,
  // naming what still stands in the way.
  async clickWhenFree(css, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs
    for (;;) {
      let reason
      try {
        const el = await this.request('POST', this.s('/element'), { using: 'css selector', value: css })
        reason = await this.executeAsync(
          `const el = arguments[0], done = arguments[arguments.length - 1]
           const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join() }
           const check = (before) => {
             const r = el.getBoundingClientRect()
             if (!el.isConnected || !r.width || !r.height) return 'not shown'
             if (before !== null && box() !== before) return 'moving'
             const x = r.left + r.width / 2, y = r.top + r.height / 2
             if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null
             const top = document.elementFromPoint(x, y)
             if (!top || el === top || el.contains(top)) return null
             return 'covered by <' + top.tagName.toLowerCase() + (top.id ? '#' + top.id : '') + (top.className && typeof top.className === 'string' ? '.' + top.className.trim().split(/\\s+/).join('.') : '') + '>'
           }
           const before = box()
           let answered = false
           const answer = (value) => { if (!answered) { answered = true; done(value) } }
           // A window that draws no frames (hidden) is checked without them.
           setTimeout(() => answer(check(null)), 1000)
           requestAnimationFrame(() => requestAnimationFrame(() => answer(check(before))))`,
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
    if (!this.browser) return
    try {
      await this.request('DELETE', this.s(''), undefined, 30000)
    } catch (e) {
      // The application may already have closed its window; anything else is worth knowing when a
      // later start finds the instance still running.
      if (!/no such window/.test(e.message)) console.log(`note: deleting the WebDriver session: ${e.message}`)
    }
    this.browser = null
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
