// Builds the benchmark page, serves it on 127.0.0.1 and runs it in WebKitGTK, the engine of the
// application's window (without a display, on a private X server). CALDORA_BENCH_BROWSER=chromium
// runs the same page in headless Chromium for comparison. Prints the medians and their ratios.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { spawn, spawnSync } from 'node:child_process'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'

const frontend = fileURLToPath(new URL('../../..', import.meta.url))
const config = fileURLToPath(new URL('./vite.config.mjs', import.meta.url))
const dist = join(frontend, 'node_modules/.cache/typeset-bench')
const browser = process.env.CALDORA_BENCH_BROWSER || 'webkit'

const build = spawnSync(process.execPath, [join(frontend, 'node_modules/vite/bin/vite.js'), 'build', '--config', config], {
  cwd: frontend,
  stdio: 'inherit',
})
if (build.status !== 0) process.exit(build.status ?? 1)

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
let child
const done = new Promise((resolve) => {
  const server = createServer(async (request, response) => {
    if (request.method === 'POST' && request.url === '/result') {
      let body = ''
      for await (const chunk of request) body += chunk
      response.end('ok')
      server.close()
      resolve(JSON.parse(body))
      return
    }
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
    const file = join(dist, path === '/' ? 'src/typesetting/bench/index.html' : path)
    if (!file.startsWith(dist)) return response.writeHead(403).end()
    try {
      const data = await readFile(file)
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(data)
    } catch {
      response.writeHead(404).end()
    }
  })
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address()
    // CALDORA_BENCH_ONLY=typing times the typing pauses alone.
    const url = `http://127.0.0.1:${port}/${process.env.CALDORA_BENCH_ONLY === 'typing' ? '?only=typing' : ''}`
    const page = fileURLToPath(new URL('./webkit_page.py', import.meta.url))
    const [command, args] =
      browser === 'webkit'
        ? process.env.DISPLAY
          ? ['/usr/bin/python3', [page, url]]
          : ['xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', '/usr/bin/python3', page, url]]
        : [browser, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', `--user-data-dir=${join(dist, 'profile')}`, url]]
    // Its own process group, so ending the run ends the X server and the page with it.
    child = spawn(command, args, { stdio: 'ignore', detached: true })
    child.on('error', (error) => resolve({ error: `cannot start ${browser}: ${error.message}` }))
  })
})

function stop() {
  try {
    if (child?.pid) process.kill(-child.pid, 'SIGTERM')
  } catch {
    // already gone
  }
}

const timer = setTimeout(() => {
  console.error('[bench:typeset:browser] no result within 30 minutes')
  stop()
  process.exit(1)
}, 1800000)
const result = await done
clearTimeout(timer)
stop()
if (result.error) {
  console.error('[bench:typeset:browser]', result.error)
  process.exit(1)
}
console.log(`[bench:typeset:browser] ${result.agent}`)
if (result.pipeline !== undefined) console.log(
  `[bench:typeset:browser] ${result.chars} characters: pipeline median ${result.pipeline.toFixed(2)} ms, ` +
    `raw parse median ${result.raw.toFixed(2)} ms, ratio ${(result.pipeline / result.raw).toFixed(1)}x (WeChat HTML ${result.size} bytes)`,
)
const stages = Object.entries(result.stages ?? {}).map(([name, ms]) => `${name} ${ms.toFixed(1)} ms`)
if (stages.length) console.log(`[bench:typeset:browser] stages (medians): ${stages.join(', ')}`)
if (result.rawLex) console.log(`[bench:typeset:browser] lex ${(result.stages.lex / result.rawLex).toFixed(1)}x marked's raw lex (${result.rawLex.toFixed(1)} ms)`)
for (const row of result.growth ?? []) {
  console.log(
    `[bench:typeset:browser] lex ${String(row.chars).padStart(6)} characters: article ${row.lex.toFixed(1)} ms, ` +
      `marked ${row.rawLex.toFixed(1)} ms, marked's rules without anchoring ${row.plainRules.toFixed(1)} ms`,
  )
}
const [first, last] = [result.growth?.[0], result.growth?.at(-1)]
if (first && last) {
  const factor = (key) => (last[key] / first[key]).toFixed(1)
  console.log(`[bench:typeset:browser] growth ${first.chars} -> ${last.chars}: article ${factor('lex')}x, marked ${factor('rawLex')}x (linear is ${(last.chars / first.chars).toFixed(0)}x)`)
}
for (const row of result.typing ?? []) {
  console.log(
    `[bench:typeset:browser] typing pause ${String(row.chars).padStart(6)} characters: main thread blocked ${row.block.toFixed(1)} ms ` +
      `at most (goal: 50 ms), preview ready after ${row.ready.toFixed(1)} ms; ` +
      `reply taken in ${row.take.toFixed(1)} ms, blocks shown ${row.show.toFixed(1)} ms, layout ${row.layout.toFixed(1)} ms`,
  )
}
