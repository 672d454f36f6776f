// Builds the benchmark page, serves it on 127.0.0.1 and runs it in headless Chromium, the same
// engine family as the application's web view. Prints both medians and their ratio.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { spawn, spawnSync } from 'node:child_process'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'

const frontend = fileURLToPath(new URL('../../..', import.meta.url))
const config = fileURLToPath(new URL('./vite.config.mjs', import.meta.url))
const dist = join(frontend, 'node_modules/.cache/typeset-bench')
const browser = process.env.CALDORA_BENCH_BROWSER || 'chromium'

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
    child = spawn(browser, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', `--user-data-dir=${join(dist, 'profile')}`, `http://127.0.0.1:${port}/`], {
      stdio: 'ignore',
    })
    child.on('error', (error) => resolve({ error: `cannot start ${browser}: ${error.message}` }))
  })
})

const timer = setTimeout(() => {
  console.error('[bench:typeset:browser] no result within 10 minutes')
  child?.kill()
  process.exit(1)
}, 600000)
const result = await done
clearTimeout(timer)
child?.kill()
if (result.error) {
  console.error('[bench:typeset:browser]', result.error)
  process.exit(1)
}
console.log(`[bench:typeset:browser] ${result.agent}`)
console.log(
  `[bench:typeset:browser] ${result.chars} characters: pipeline median ${result.pipeline.toFixed(2)} ms, ` +
    `raw parse median ${result.raw.toFixed(2)} ms, ratio ${(result.pipeline / result.raw).toFixed(1)}x (WeChat HTML ${result.size} bytes)`,
)
const stages = Object.entries(result.stages ?? {}).map(([name, ms]) => `${name} ${ms.toFixed(1)} ms`)
if (stages.length) console.log(`[bench:typeset:browser] stages (medians): ${stages.join(', ')}`)
