// Start benchmark: how fast a start without a handed file gets the writer an AI page to type into,
// how fast a returning writer gets from there to the editor, and how long the page's thread is
// held meanwhile, each against a bare WebKitGTK window holding a <textarea> (the floor) started
// plainly, in interleaved pairs. Run through scripts/bench-window.sh --start; see tests/bench/README.md.
//
//   node tests/bench/start.mjs <caldora> <bare-window> [--runs N] [--block-seconds S]
//
// Times run from the exec the launcher notes to the frame drawn after a state (the page's time
// origin + page time - exec), so WebDriver's own latency is not counted. Figures only.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { spawn } from 'node:child_process'
import { pathToFileURL } from 'node:url'
import { WebDriver, freePort, sleep } from '../e2e/webdriver.mjs'
import { PAGE_WATCH, alive, execOf, plainFloorStart, rowPrinter, until, writeLauncher } from './rig.mjs'

const here = path.dirname(new URL(import.meta.url).pathname)
const positional = []
const options = { runs: 5, blockSeconds: 3 }
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i]
  if (a === '--runs') options.runs = Number(process.argv[++i])
  else if (a === '--block-seconds') options.blockSeconds = Number(process.argv[++i])
  else positional.push(a)
}
if (positional.length !== 2 || !(options.runs >= 1) || !(options.blockSeconds > 0)) {
  console.error('usage: node tests/bench/start.mjs <caldora> <bare-window> [--runs N] [--block-seconds S]')
  process.exit(2)
}
const [app, bare] = positional.map((p) => path.resolve(p))
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'caldora-start-bench-'))
const launcher = writeLauncher(root)
const barePage = pathToFileURL(path.join(here, 'bare_page.html')).href
const article = path.join(root, 'article.md')
const ARTICLE_LINE = '风筝在三月的风里越飞越高。'
fs.writeFileSync(article, `# 春天的风筝\n\n${Array.from({ length: 40 }, (_, i) => `${i + 1}. ${ARTICLE_LINE}`).join('\n')}\n`)

const driverPort = await freePort()
const driverProcess = spawn('WebKitWebDriver', [`--port=${driverPort}`], { stdio: ['ignore', 'ignore', 'inherit'] })
const driver = new WebDriver(`http://127.0.0.1:${driverPort}`)
await driver.waitReady()

async function endSession(pid) {
  await driver.request('DELETE', `/session/${driver.session}`).catch(() => {})
  await until(async () => !pid || !alive(pid), 'the program to end', 20000).catch(() => {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {
      // Ended meanwhile.
    }
  })
  await sleep(200) // its web processes follow it
}

const AI_PAGE = `() => { const t = document.querySelector('#app [data-view="agent"] .cq-composer__input textarea'); return !!t && !t.disabled && !t.readOnly }`
const EDITOR = `() => { const e = document.querySelector('#app [data-view="editor"] .cm-content'); return !!e && !document.querySelector('#app [data-view="agent"]') && (!arguments_[0] || e.textContent.includes(arguments_[0])) }`

/**
 * One start of the application without a handed file. It notes the AI page painted and, from that
 * frame, when a task queued then has run and the next frame is drawn (what a key pressed at once
 * waits for: the composer usable). With `toEditor`, 返回主页 is clicked in that painted frame's
 * task and the editor's first drawn frame is noted. Then the longest hold of the page's thread over
 * the next S seconds.
 */
async function start(profile, { toEditor = false, editorText = '' } = {}) {
  await driver.newSession(launcher, [profile, app, '--automation'])
  const { exec, pid } = execOf(profile)
  try {
    await driver.setTimeouts({ script: 120000 })
    await until(() => driver.execute(PAGE_WATCH), 'the page')
    await driver.execute(`const arguments_ = arguments
      const back = () => document.querySelector('#app [data-view="agent"] .cq-creation-page__to-editor')
      window.__benchWatch('agent', ${AI_PAGE}, () => {
        setTimeout(() => requestAnimationFrame(() => setTimeout(() => (window.__bench.usable = performance.now()), 0)), 0)
        if (arguments_[1]) {
          back().click()
          window.__benchWatch('editor', ${EDITOR})
        }
      })
      return true`, [editorText, toEditor])
    const page = await until(() => driver.execute(`const b = window.__bench
      if (!b.agent?.painted || !b.usable || (arguments[0] && !b.editor?.painted)) return null
      const nav = performance.getEntriesByType('navigation')[0]
      return { origin: performance.timeOrigin, agent: b.agent, usable: b.usable, editor: b.editor ?? null, now: performance.now(),
        response: nav ? nav.responseEnd : null, parsed: nav ? nav.domInteractive : null, loaded: nav ? nav.loadEventEnd : null,
        marks: Object.fromEntries(performance.getEntriesByType('mark').filter((e) => e.startTime <= (b.editor?.painted ?? b.agent.painted)).map((e) => [e.name, e.startTime])) }`, [toEditor]), 'the AI page' + (toEditor ? ' and then the editor' : ''))
    const from = toEditor ? page.editor.painted : page.agent.painted
    await sleep(Math.max(0, options.blockSeconds * 1000 - (page.now - from)))
    const block = await driver.execute('return window.__benchBlock(arguments[0], arguments[0] + arguments[1])', [page.agent.painted, options.blockSeconds * 1000])
    const at = (t) => page.origin + t - exec
    // Where the longest holds of a returning start fall: on the way to the editor, or after it.
    const holds = toEditor ? await driver.execute('return window.__benchHolds(arguments[0], arguments[0] + arguments[1], 3)', [page.agent.painted, options.blockSeconds * 1000]) : []
    return { agent: at(page.agent.painted), usable: at(page.usable), editor: page.editor ? at(page.editor.painted) : null, block, holds,
      pageStart: at(0), response: page.response == null ? null : at(page.response), parsed: page.parsed == null ? null : at(page.parsed),
      loaded: page.loaded ? at(page.loaded) : null,
      composerState: at(page.agent.state),
      marks: Object.fromEntries(Object.entries(page.marks).map(([name, t]) => [name, at(t)])),
      late: page.agent.late || Boolean(page.editor?.late) }
  } finally {
    await endSession(pid)
  }
}

// A profile past the first-run onboarding (what a writer's first working start sees), and one of a
// returning writer: it opened the article in the editor once, and went from the AI page to the
// editor at its last start, so the editor is the view it last used.
async function prepare(profile, args, script) {
  fs.mkdirSync(profile, { recursive: true })
  await driver.newSession(launcher, [profile, app, '--automation', ...args])
  const { pid } = execOf(profile)
  try {
    await driver.setTimeouts({ script: 120000 })
    await until(() => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the page')
    const result = await until(() => driver.execute(script, [ARTICLE_LINE]), 'the profile prepared')
    // Let the page store what it keeps, then an orderly close.
    await sleep(1500)
    await driver.executeAsync(`const done = arguments[arguments.length - 1]
      window.__CALDORA_IPC__.invoke('plugin:process|exit', { code: 0 }).then(done, done)`).catch(() => {})
    return result
  } finally {
    await endSession(pid)
  }
}
const template = path.join(root, 'template')
await prepare(template, [], "localStorage.setItem('cq_onboarding_completed', 'true'); return true")
const returning = path.join(root, 'returning')
fs.cpSync(template, returning, { recursive: true })
await prepare(returning, [article], `const e = document.querySelector('.cm-content'); return !!e && e.textContent.includes(arguments[0])`)
await prepare(returning, [], `const back = document.querySelector('#app [data-view="agent"] .cq-creation-page__to-editor')
  if (back) back.click()
  const e = document.querySelector('#app [data-view="editor"] .cm-content')
  return e ? { text: e.textContent.includes(arguments[0]) } : null`).then((r) => {
  if (!r.text) process.stderr.write('note: the returning profile shows no remembered document in the editor\n')
})
const editorText = await (async () => {
  // Whether the editor shows the remembered article at a returning start decides what is waited for.
  const probe = path.join(root, 'probe')
  fs.cpSync(returning, probe, { recursive: true })
  const r = await prepare(probe, [], `const back = document.querySelector('#app [data-view="agent"] .cq-creation-page__to-editor')
    if (back) back.click()
    const e = document.querySelector('#app [data-view="editor"] .cm-content')
    return e ? { text: e.textContent.includes(arguments[0]) } : null`)
  fs.rmSync(probe, { recursive: true, force: true })
  return r.text ? ARTICLE_LINE : ''
})()

const results = { floor: [], fresh: [], returning: [] }
const row = rowPrinter(44)
try {
  for (let run = 0; run < options.runs; ++run) {
    results.floor.push(await plainFloorStart(launcher, path.join(root, 'floor'), bare, barePage, options.blockSeconds * 1000))
    const fresh = path.join(root, `fresh-${run}`)
    fs.cpSync(template, fresh, { recursive: true })
    results.fresh.push(await start(fresh))
    fs.rmSync(fresh, { recursive: true, force: true })
    results.returning.push(await start(returning, { toEditor: true, editorText }))
    const [f, a, r] = [results.floor.at(-1), results.fresh.at(-1), results.returning.at(-1)]
    process.stderr.write(`run ${run + 1}/${options.runs}: floor ${f.painted.toFixed(0)} ms, AI page ${a.agent.toFixed(0)}/${a.usable.toFixed(0)} ms, returning to the editor ${r.editor.toFixed(0)} ms\n`)
  }
} finally {
  driverProcess.kill()
}

const { floor, fresh, returning: back } = results
const ratio = (xs) => xs.map((x, i) => x / floor[i].painted)
console.log(`start without a handed file (${options.runs} starts each; floor, fresh, returning in turn), from the exec`)
row('bare window + textarea painted (floor)', floor.map((r) => r.painted), 'ms')
row('AI page painted (fresh profile)', fresh.map((r) => r.agent), 'ms')
row('AI page composer usable (fresh profile)', fresh.map((r) => r.usable), 'ms')
row('AI page painted (returning profile)', back.map((r) => r.agent), 'ms')
row('returning: 返回主页 at once, editor painted', back.map((r) => r.editor), 'ms')
row('ratio AI page painted / floor', ratio(fresh.map((r) => r.agent)), '×', 2)
row('ratio AI page composer usable / floor', ratio(fresh.map((r) => r.usable)), '×', 2)
row('ratio returning to the editor / floor', ratio(back.map((r) => r.editor)), '×', 2)
console.log('where the fresh start goes, from the exec')
const known = (label, xs, unit) => xs.length && row(label, xs, unit)
known('floor: page navigation starts', floor.map((r) => r.pageStart).filter((x) => x != null), 'ms')
known('page navigation starts', fresh.map((r) => r.pageStart), 'ms')
known('page document received', fresh.map((r) => r.response).filter((x) => x != null), 'ms')
known('page document parsed', fresh.map((r) => r.parsed).filter((x) => x != null), 'ms')
known('page load event ended', fresh.map((r) => r.loaded).filter((x) => x != null), 'ms')
// The page's own marks up to the painted frame, in the order they were set.
const printMarks = (runs, prefix) => {
  const names = [...new Set(runs.flatMap((r) => Object.keys(r.marks)))]
  for (const name of names.sort((a, b) => (runs[0].marks[a] ?? 0) - (runs[0].marks[b] ?? 0))) {
    known(`${prefix}page mark ${name}`, runs.map((r) => r.marks[name]).filter((x) => x != null), 'ms')
  }
}
printMarks(fresh, '')
known('composer in the page and enabled', fresh.map((r) => r.composerState), 'ms')
console.log('where the returning start goes, from the exec')
known('AI page painted', back.map((r) => r.agent), 'ms')
printMarks(back, 'returning: ')
known('editor painted', back.map((r) => r.editor), 'ms')
console.log(`longest hold of the page thread over the ${options.blockSeconds} s after the first view painted`)
row('floor', floor.map((r) => r.block), 'ms')
row('AI page (fresh profile)', fresh.map((r) => r.block), 'ms')
row('returning, to the editor', back.map((r) => r.block), 'ms')
row('ratio AI page / floor', fresh.map((r, i) => r.block / Math.max(floor[i].block, 1)), '×', 2)
console.log('the returning start\'s three longest holds (ms, and when each began from the AI page painted)')
back.forEach((r, i) => {
  const after = (t) => `${t >= 0 ? '+' : ''}${t.toFixed(0)}`
  console.log(`  run ${i + 1}: ${r.holds.map(([ms, began]) => `${ms.toFixed(0)} at ${after(began)}`).join(', ')} (editor painted at ${after(r.editor - r.agent)})`)
})
if ([...fresh, ...back].some((r) => r.late)) console.log('note: a state held before the watch began; such a start counts from the watch')
fs.rmSync(root, { recursive: true, force: true })
