// Window benchmark: start to a ready editor and idle CPU of the application, side by side with a
// bare WebKitGTK window holding a <textarea> (the floor). Run through scripts/bench-window.sh,
// which provides the X display, the D-Bus session and the keyring; see tests/bench/README.md.
//
//   node tests/bench/window.mjs <caldora> <bare-window> [--runs N] [--idle-seconds S] [--settle-seconds S] [--large-runs N]
//
// Both programs are started through a launcher that notes the time of the exec: the application by
// WebKitWebDriver, the floor for its start figure plainly, as a writer starts a program (automation
// costs it tens of milliseconds). A start is ready when the frame after the text field's state is
// drawn (the application's CodeMirror showing the document handed to it, the floor's textarea
// focused after load). Start time = time origin of the page + that time - the exec time, so the
// driver's own latency is not counted. Figures only: nothing here passes or fails.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { WebDriver, freePort, sleep } from '../e2e/webdriver.mjs'
import { PAGE_WATCH, cpuTicks, endProgramOf, plainFloorStart, rowPrinter, ticksPerSecond, until, writeLauncher } from './rig.mjs'

const here = path.dirname(new URL(import.meta.url).pathname)
const positional = []
const options = { runs: 5, idleSeconds: 20, settleSeconds: 15, largeRuns: 3 }
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i]
  if (a === '--runs') options.runs = Number(process.argv[++i])
  else if (a === '--idle-seconds') options.idleSeconds = Number(process.argv[++i])
  else if (a === '--settle-seconds') options.settleSeconds = Number(process.argv[++i])
  else if (a === '--large-runs') options.largeRuns = Number(process.argv[++i])
  else positional.push(a)
}
if (positional.length !== 2 || !(options.runs >= 1) || !(options.idleSeconds > 0) || !(options.settleSeconds > 0) || !(options.largeRuns >= 0)) {
  console.error('usage: node tests/bench/window.mjs <caldora> <bare-window> [--runs N] [--idle-seconds S] [--settle-seconds S] [--large-runs N]')
  process.exit(2)
}
const [app, bare] = positional.map((p) => path.resolve(p))

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'caldora-bench-'))
const article = path.join(root, 'article.md')
const ARTICLE_LINE = '风筝在三月的风里越飞越高。'
fs.writeFileSync(article, `# 春天的风筝\n\n${Array.from({ length: 40 }, (_, i) => `${i + 1}. ${ARTICLE_LINE} **加粗** 与 \`代码\`。`).join('\n')}\n`)
// A long article (299,000 characters, just under the large-document mode), opened in a running
// window as a file manager hands it over: its first line marks the text shown, its last line the
// preview drawn. Shorter ones of the same text are typed into as well.
const LARGE_FIRST = '长文开篇：三月的风。'
const LARGE_LAST = '长文结语：风停了。'
const fixture = fs.readFileSync(path.join(here, '../../frontend/src/typesetting/fixtures/article.md'), 'utf8').replace(/^---[\s\S]*?\n---\n/, '').replace('[TOC]', '')
function longArticle(chars) {
  const file = path.join(root, `long-${chars}.md`)
  let text = `# ${LARGE_FIRST}\n\n`
  const ending = `\n\n${LARGE_LAST}\n`
  while (text.length < chars - ending.length) text += fixture + '\n\n'
  fs.writeFileSync(file, text.slice(0, chars - ending.length).replace(/\n[^\n]*$/, '') + ending)
  return file
}
const largeArticle = longArticle(299000)
const TYPING_SIZES = [20000, 100000]
const typingArticles = Object.fromEntries(TYPING_SIZES.map((chars) => [chars, longArticle(chars)]))
const barePage = pathToFileURL(path.join(here, 'bare_page.html')).href

// The launcher notes the exec time and pid of each start (see rig.mjs).
const launcher = writeLauncher(root)



const driverPort = await freePort()
const driverProcess = spawn('WebKitWebDriver', [`--port=${driverPort}`], { stdio: ['ignore', 'ignore', 'inherit'] })
const driver = new WebDriver(`http://127.0.0.1:${driverPort}`)
await driver.waitReady()

// The program and its web processes all end before the next start.
const endProgram = (pid) => endProgramOf(driver, pid)

// One start: exec until the mark, then (when asked) the idle CPU with the text field focused.
async function start(profile, program, args, { idle = false, setup = null } = {}) {
  fs.mkdirSync(profile, { recursive: true })
  await driver.newSession(launcher, [profile, program, '--automation', ...args])
  let pid = null
  try {
    await driver.setTimeouts({ script: 120000 })
    const [execSeconds, pidText] = fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')
    pid = Number(pidText)
    if (setup) {
      // A start that only prepares the profile: the page, the setup, an orderly close.
      await until(() => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the page')
      await driver.executeAsync(`const done = arguments[arguments.length - 1]
        ${setup}
        window.__CALDORA_IPC__.invoke('plugin:process|exit', { code: 0 }).then(done, done)`).catch(() => {})
      return null
    }
    // The frame drawn after the editor shows the document (the floor's: after its textarea is focused).
    await until(() => driver.execute(PAGE_WATCH), 'the page')
    await driver.execute(`const line = arguments[0]
      window.__benchWatch('ready', () => {
        const editor = document.querySelector('.cm-content')
        return editor ? editor.textContent.includes(line) : !!performance.getEntriesByName('editor-ready')[0]
      })
      return true`, [ARTICLE_LINE])
    const page = await until(() => driver.executeAsync(`const done = arguments[arguments.length - 1]
      const look = () => {
        const mark = performance.getEntriesByName('editor-ready')[0]
        const editor = document.querySelector('.cm-content')
        if (!mark || !window.__bench.ready?.painted || (editor && !editor.textContent.includes(arguments[0]))) return setTimeout(look, 20)
        // A document put into an editor already mounted shows at its own mark.
        const shown = performance.getEntriesByName('document-shown')[0]
        const entry = performance.getEntriesByType('navigation')[0]
        done({ origin: performance.timeOrigin, ready: window.__bench.ready.painted, mark: Math.max(mark.startTime, shown ? shown.startTime : 0),
          late: window.__bench.ready.late, domReady: entry ? entry.domContentLoadedEventEnd : null, text: editor ? editor.textContent : null })
      }
      look()`, [ARTICLE_LINE]), 'the editor shown and painted')
    const exec = Number(execSeconds) * 1000
    const figures = { ready: page.origin + page.ready - exec, mark: page.origin + page.mark - exec, late: page.late,
      pageStart: page.origin - exec, domReady: page.origin + page.domReady - exec, text: page.text }
    if (idle) {
      await driver.execute(`const field = document.querySelector('.cm-content') || document.querySelector('textarea'); field.focus(); return true`)
      // The work that follows a ready editor (background services, preloads, the first preview)
      // is shown apart; idle starts once it has ended.
      const tail = cpuTicks(pid)
      await sleep(options.settleSeconds * 1000)
      figures.tailCpu = ((cpuTicks(pid) - tail) / ticksPerSecond / options.settleSeconds) * 100
      const before = cpuTicks(pid)
      await sleep(options.idleSeconds * 1000)
      const after = cpuTicks(pid)
      figures.idleCpu = ((after - before) / ticksPerSecond / options.idleSeconds) * 100
      figures.focused = await driver.execute(`return !!document.activeElement && (document.activeElement.matches('.cm-content, textarea'))`)
    }
    return figures
  } finally {
    await endProgram(pid)
  }
}

// Page code: the text of the preview's first or newest top-level blocks. Only those are read: the
// whole preview's text costs milliseconds a read once it is long, which would slow the page being
// measured.
const PREVIEW_ENDS = `const ends = (output, last) => {
  const top = output.querySelector('.container')?.children ?? output.children
  // A long article's blocks are held in runs.
  const blocks = []
  for (const e of top) if (e.localName === 'cq-run') blocks.push(...e.children); else blocks.push(e)
  let text = ''
  const from = last ? Math.max(0, blocks.length - 8) : 0
  for (let i = from; i < Math.min(blocks.length, from + 8); ++i) text += blocks[i].textContent
  return text
}`

// Keys typed at the start of a long document, once its preview is whole, until the preview shows
// the last one (the render after the pause in typing included): the gaps between drawn frames, and
// the longest time the page's thread was held, taken from a 4 ms timer that notes how late it runs.
const TYPED_WORD = 'typedkeysintothelongdocumentxy'
const IN_PREVIEW = `return (document.querySelector('#output h1')?.textContent || '').includes(arguments[0])`
async function typeInto(word, field = '.cm-content .cm-line', shown = IN_PREVIEW) {
  await driver.execute(`const frames = []
    const beats = []
    window.__benchTyping = { frames, beats, drawing: true }
    const frame = (t) => {
      frames.push(t)
      if (window.__benchTyping.drawing) requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
    const beat = () => {
      beats.push(performance.now())
      if (window.__benchTyping.drawing) setTimeout(beat, 4)
    }
    beat()
    return true`)
  const line = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: field })
  await driver.request('POST', driver.s(`/element/${line[Object.keys(line)[0]]}/click`), {})
  const started = await driver.execute('return performance.now()')
  await driver.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE010' }, { type: 'keyUp', value: '\uE010' },
    ...[...word].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }])] }])
  await until(() => driver.execute(shown, [word]), 'the typed word shown')
  return driver.execute(`const { frames, beats } = window.__benchTyping
    window.__benchTyping.drawing = false
    const gaps = (times) => {
      const all = []
      for (let i = 1; i < times.length; ++i) if (times[i - 1] >= arguments[0]) all.push(times[i] - times[i - 1])
      return all.sort((a, b) => a - b)
    }
    const drawn = gaps(frames)
    const held = gaps(beats)
    return { median: drawn.length ? drawn[drawn.length >> 1] : 0, longest: drawn.length ? drawn[drawn.length - 1] : 0,
      block: held.length ? held[held.length - 1] : 0 }`, [started])
}

// The application started with a long document: once the preview shows its last line, keys are
// typed at its start.
async function typingAt(profile, file) {
  await driver.newSession(launcher, [profile, app, '--automation', file])
  let pid = null
  try {
    await driver.setTimeouts({ script: 120000 })
    pid = Number(fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')[1])
    await until(() => driver.execute(`const e = document.querySelector('.cm-content'), o = document.querySelector('#output')
      if (!e || !e.textContent.includes(arguments[0]) || !o) return false
      ${PREVIEW_ENDS}
      return ends(o, true).includes(arguments[1])`, [LARGE_FIRST, LARGE_LAST]), 'the long document and its whole preview')
    return await typeInto(TYPED_WORD)
  } finally {
    await endProgram(pid)
  }
}

// The floor: the same keys typed into the long document's text in the bare window's textarea
// (where the click puts the caret).
async function typingFloor(profile, file) {
  fs.mkdirSync(profile, { recursive: true })
  await driver.newSession(launcher, [profile, bare, '--automation', barePage])
  let pid = null
  try {
    pid = Number(fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')[1])
    await until(() => driver.execute(`const t = document.querySelector('textarea'); if (!t) return false
      t.value = arguments[0]; return true`, [fs.readFileSync(file, 'utf8')]), 'the textarea')
    return await typeInto(TYPED_WORD, 'textarea', `return document.querySelector('textarea').value.includes(arguments[0])`)
  } finally {
    await endProgram(pid)
  }
}

// A long document handed to the running application by a second instance: from its exec until the
// editor shows the text (the page's "document-shown" mark), until the preview shows its first line
// (the render is back from the worker) and until it shows the last.
async function openLarge(profile) {
  await driver.newSession(launcher, [profile, app, '--automation', article])
  let pid = null
  try {
    await driver.setTimeouts({ script: 120000 })
    pid = Number(fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')[1])
    await until(() => driver.execute(`const e = document.querySelector('.cm-content'); return !!e && e.textContent.includes(arguments[0]) && !!document.querySelector('#output')`, [ARTICLE_LINE]), 'the editor with the small article')
    const shownBefore = await driver.execute(`return performance.getEntriesByName('document-shown').length`)
    const home = path.join(profile, 'home')
    const handed = Date.now()
    const second = spawn(app, [largeArticle], { stdio: 'ignore', env: { ...process.env, HOME: home,
      XDG_DATA_HOME: `${home}/.local/share`, XDG_CONFIG_HOME: `${home}/.config`, XDG_CACHE_HOME: `${home}/.cache` } })
    const page = await until(() => driver.executeAsync(`const done = arguments[arguments.length - 1]
      const [first, last, before] = arguments
      // Every drawn frame, to tell how long the page is held between two of them while it fills.
      const frames = []
      let drawing = true
      const frame = (t) => {
        frames.push(t)
        if (drawing) requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
      const look = () => {
        const marks = performance.getEntriesByName('document-shown')
        const editor = document.querySelector('.cm-content')
        if (marks.length <= before || !editor || !editor.textContent.includes(first)) return setTimeout(look, 20)
        const shown = marks[marks.length - 1].startTime
        let begun = null
        ${PREVIEW_ENDS}
        const preview = () => {
          const output = document.querySelector('#output')
          if (begun === null && output && ends(output, false).includes(first)) begun = performance.now()
          if (!output || !ends(output, true).includes(last)) return setTimeout(preview, 20)
          drawing = false
          const end = performance.now()
          const gaps = []
          for (let i = 1; i < frames.length; ++i) if (frames[i - 1] >= shown && frames[i] <= end) gaps.push(frames[i] - frames[i - 1])
          gaps.sort((a, b) => a - b)
          done({ origin: performance.timeOrigin, shown, begun: begun ?? end, preview: end,
            frameMedian: gaps.length ? gaps[gaps.length >> 1] : 0, frameLongest: gaps.length ? gaps[gaps.length - 1] : 0 })
        }
        preview()
      }
      look()`, [LARGE_FIRST, LARGE_LAST, shownBefore]), 'the long document and its preview')
    await new Promise((resolve) => (second.exitCode !== null ? resolve() : second.on('exit', resolve)))
    const typing = await typeInto(TYPED_WORD)
    return { shown: page.origin + page.shown - handed, begun: page.origin + page.begun - handed, preview: page.origin + page.preview - handed,
      frameMedian: page.frameMedian, frameLongest: page.frameLongest, typingMedian: typing.median, typingLongest: typing.longest, typingBlock: typing.block }
  } finally {
    await endProgram(pid)
  }
}

// A profile that has passed the first-run onboarding and nothing else: what a writer's first
// working start sees. Its copy is the "fresh" profile of each fresh start.
const template = path.join(root, 'template')
await start(template, app, [], { setup: "localStorage.setItem('cq_onboarding_completed', 'true')" })
const returning = path.join(root, 'returning')
fs.cpSync(template, returning, { recursive: true })


const row = rowPrinter(34)
const results = { fresh: [], returning: [], floor: [], large: [], floorTyping: [], typing: Object.fromEntries(TYPING_SIZES.map((n) => [n, []])) }
let floorProfile = path.join(root, 'floor')
try {
  for (let run = 0; run < options.runs; ++run) {
    const fresh = path.join(root, `fresh-${run}`)
    fs.cpSync(template, fresh, { recursive: true })
    results.fresh.push(await start(fresh, app, [article]))
    results.floor.push(await plainFloorStart(launcher, floorProfile, bare, barePage))
    // The floor's CPU figures need the focus kept, so that start goes through WebDriver.
    if (run === 0) results.floorCpu = await start(floorProfile, bare, [barePage], { idle: true })
    results.returning.push(await start(returning, app, [article], { idle: run === 0 }))
    fs.rmSync(fresh, { recursive: true, force: true })
    process.stderr.write(`run ${run + 1}/${options.runs}: fresh ${results.fresh.at(-1).ready.toFixed(0)} ms, returning ${results.returning.at(-1).ready.toFixed(0)} ms, floor ${results.floor.at(-1).painted.toFixed(0)} ms\n`)
  }
  for (let run = 0; run < options.largeRuns; ++run) {
    results.large.push(await openLarge(returning))
    process.stderr.write(`long document ${run + 1}/${options.largeRuns}: text ${results.large.at(-1).shown.toFixed(0)} ms, preview ${results.large.at(-1).preview.toFixed(0)} ms\n`)
    results.floorTyping.push(await typingFloor(floorProfile, largeArticle))
    for (const chars of TYPING_SIZES) {
      results.typing[chars].push(await typingAt(returning, typingArticles[chars]))
      process.stderr.write(`typing into ${chars} characters ${run + 1}/${options.largeRuns}: longest hold ${results.typing[chars].at(-1).block.toFixed(0)} ms\n`)
    }
  }
} finally {
  await driver.request('GET', '/status').catch(() => {})
  driverProcess.kill()
}

console.log(`window start, exec to a ready editor painted (${options.runs} starts each; pairs in turn)`)
row('bare window + textarea (floor)', results.floor.map((r) => r.painted), 'ms')
row('application, fresh profile', results.fresh.map((r) => r.ready), 'ms')
row('application, returning profile', results.returning.map((r) => r.ready), 'ms')
row('  returning: its page starts loading', results.returning.map((r) => r.pageStart), 'ms')
row('  returning: its page is parsed', results.returning.map((r) => r.domReady), 'ms')
row('  returning: its editor-ready mark', results.returning.map((r) => r.mark), 'ms')
row('ratio fresh / floor (pairwise)', results.fresh.map((r, i) => r.ready / results.floor[i].painted), '×', 2)
row('ratio returning / floor (pairwise)', results.returning.map((r, i) => r.ready / results.floor[i].painted), '×', 2)
if ([...results.fresh, ...results.returning].some((r) => r.late)) console.log('note: an editor showed its document before the watch began; such a start counts from the watch')
if (results.large.length) {
  console.log(`a 299,000-character document handed to the running application (${results.large.length} times), from the handing exec`)
  row('  its text shows in the editor', results.large.map((r) => r.shown), 'ms')
  row('  its preview shows the first line', results.large.map((r) => r.begun), 'ms')
  row('  its preview shows the last line', results.large.map((r) => r.preview), 'ms')
  row('  frames meanwhile, median gap', results.large.map((r) => r.frameMedian), 'ms')
  row('  frames meanwhile, longest gap', results.large.map((r) => r.frameLongest), 'ms')
  console.log(`then ${TYPED_WORD.length} keys typed at its start, until the preview shows them`)
  row('  frames meanwhile, median gap', results.large.map((r) => r.typingMedian), 'ms')
  row('  frames meanwhile, longest gap', results.large.map((r) => r.typingLongest), 'ms')
  row('  longest hold of the page thread', results.large.map((r) => r.typingBlock), 'ms')
  console.log(`the same keys typed into that text in the bare window's textarea (floor)`)
  row('  frames meanwhile, median gap', results.floorTyping.map((r) => r.median), 'ms')
  row('  frames meanwhile, longest gap', results.floorTyping.map((r) => r.longest), 'ms')
  row('  longest hold of the page thread', results.floorTyping.map((r) => r.block), 'ms')
  for (const chars of TYPING_SIZES) {
    console.log(`the same keys typed into a ${chars.toLocaleString('en')}-character document the application was started with`)
    row('  frames meanwhile, median gap', results.typing[chars].map((r) => r.median), 'ms')
    row('  frames meanwhile, longest gap', results.typing[chars].map((r) => r.longest), 'ms')
    row('  longest hold of the page thread', results.typing[chars].map((r) => r.block), 'ms')
  }
}
const idleFloor = results.floorCpu.idleCpu
const idleApp = results.returning[0].idleCpu
console.log(`CPU with the text field focused (process and its children, % of one core)`)
console.log(`  first ${options.settleSeconds} s after ready: floor ${results.floorCpu.tailCpu.toFixed(1)} %  application ${results.returning[0].tailCpu.toFixed(1)} %`)
console.log(`  idle, the ${options.idleSeconds} s after: floor ${idleFloor.toFixed(1)} %  application ${idleApp.toFixed(1)} %  ratio ${(idleApp / Math.max(idleFloor, 0.1)).toFixed(1)} ×` +
  `${results.floorCpu.focused && results.returning[0].focused ? '' : '  (note: a text field had lost the focus)'}`)
fs.rmSync(root, { recursive: true, force: true })
