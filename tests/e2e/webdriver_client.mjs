// The checks' WebDriver client against a scripted driver on 127.0.0.1: what it sends, and what it
// makes of the driver's answers.

import http from 'node:http'
import v8 from 'node:v8'
import vm from 'node:vm'
import { WebDriver } from './webdriver.mjs'

// Answers by "METHOD path" (session id as :s); what is not scripted answers "unknown command".
function fakeDriver(script) {
  const seen = []
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      const key = `${req.method} ${req.url.replace('/session/s1', '/session/:s')}`
      seen.push({ key, body: body ? JSON.parse(body) : null, agent: req.headers['user-agent'] || '' })
      // The library asks for the window it starts in.
      const answer = { 'POST /session': [200, { sessionId: 's1', capabilities: { browserName: 'fake' } }], 'GET /session/:s/window': [200, 'w1'], ...script }[key]
      if (answer === 'hang') return
      const [status, value] = answer || [404, { error: 'unknown command', message: key, stacktrace: '' }]
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ value }))
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ seen, server, base: `http://127.0.0.1:${server.address().port}` })))
}

const failure = (f) => f().then(() => null, (e) => e.message)

export async function webdriverClientChecks({ test, assert, assertEq }) {
  await test('WebDriver client: commands go through WebdriverIO, and what the driver answers comes back as it was sent', async () => {
    const fake = await fakeDriver({
      'POST /session/:s/execute/sync': [200, { ok: false, error: 'command x not found', type: 'string' }],
      'POST /session/:s/execute/async': [500, { error: 'javascript error', message: 'boom', stacktrace: '' }],
      'POST /session/:s/element': [404, { error: 'no such element', message: '', stacktrace: '' }],
      'POST /session/:s/element/e1/value': [200, null],
      'GET /session/:s/screenshot': 'hang',
      'DELETE /session/:s': [200, null],
    })
    const driver = new WebDriver(fake.base)
    try {
      await driver.newSession('/bin/app', ['--automation'])
      assertEq(fake.seen[0].body.capabilities.alwaysMatch['webkitgtk:browserOptions'], { binary: '/bin/app', args: ['--automation'] }, 'session capabilities')
      // A script's own answer with an "error" field is a result, not a failed command.
      assertEq(await driver.execute('return 1'), { ok: false, error: 'command x not found', type: 'string' }, 'script result')
      // A failed command fails once: nothing is sent again.
      const failed = await failure(() => driver.executeAsync('x'))
      assert(failed && failed.includes('javascript error') && failed.includes('boom'), `failed script: ${failed}`)
      assertEq(fake.seen.filter((r) => r.key === 'POST /session/:s/execute/async').length, 1, 'script sent')
      const missing = await failure(() => driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.none' }))
      assert(missing && missing.includes('no such element'), `missing element: ${missing}`)
      assertEq(await driver.request('POST', driver.s('/element/e1/value'), { text: 'ab' }), null, 'keys')
      assertEq(fake.seen.at(-1).body, { text: 'ab' }, 'keys sent')
      // A command's own time-out ends the wait for a driver that does not answer, also when the
      // garbage is collected meanwhile (as a large answer before it makes happen).
      v8.setFlagsFromString('--expose-gc')
      const gc = vm.runInNewContext('gc')
      const collect = setTimeout(gc, 200)
      const hung = await failure(() => driver.request('GET', driver.s('/screenshot'), undefined, 1000))
      clearTimeout(collect)
      assert(hung && hung.includes('timed out'), `unanswered command: ${hung}`)
      assert(await failure(() => driver.request('GET', driver.s('/window/handles'))), 'a command the client does not know fails')
      await driver.deleteSession()
      assertEq([driver.session, fake.seen.at(-1).key], [null, 'DELETE /session/:s'], 'session deleted')
      assertEq(fake.seen.filter((r) => !r.agent.startsWith('webdriver/')).map((r) => r.key), [], 'requests not sent by the library')
    } finally {
      fake.server.closeAllConnections()
      fake.server.close()
    }
  })
}
