// Reply benchmark: long replies streamed by a local chat-completions service into the AI page, a
// long stored conversation opened and left, and the memory of a window in use, in the real window.
// Run through scripts/bench-stream.sh, which provides the X display, the D-Bus session and the
// keyring; tests/bench/README.md says what each figure means. Figures only: nothing here fails on
// one.
//
//   node tests/bench/stream.mjs <caldora> [--parts fast,paced,huge,stop,conversation,use] [--tokens N]
//     [--chars N] [--paced-tokens N] [--rate T] [--huge-mb M] [--huge-seconds S] [--stop-after-ms MS]
//     [--reply-seconds S] [--messages N] [--conversation-kb K] [--minutes M] [--settle-seconds S]

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { useFakeProvider } from '../e2e/fake_model_server.mjs'
import { reloadedPageSettled } from '../e2e/page_settled.mjs'
import { WebDriver, freePort, sleep } from '../e2e/webdriver.mjs'
import { cpuTicks, endProgramOf, processTree, ticksPerSecond, until } from './rig.mjs'
import { startStreamServer, tokens } from './stream_server.mjs'
import { LONG_LAST_MARK, LONG_TITLE, REPLY_END_MARK, markdownReply, storedSessions } from './stream_texts.mjs'

const PARTS = ['fast', 'paced', 'huge', 'stop', 'conversation', 'use']
const options = {
  parts: PARTS, tokens: 20000, chars: 42000, pacedTokens: 2000, rate: 50, hugeMb: 10, hugeSeconds: 60, stopAfterMs: 1000,
  replySeconds: 600, messages: 300, conversationKb: 92, minutes: 3, settleSeconds: 3,
}
const numeric = { '--tokens': 'tokens', '--chars': 'chars', '--paced-tokens': 'pacedTokens', '--rate': 'rate', '--huge-mb': 'hugeMb', '--huge-seconds': 'hugeSeconds',
  '--stop-after-ms': 'stopAfterMs', '--reply-seconds': 'replySeconds', '--messages': 'messages', '--conversation-kb': 'conversationKb', '--minutes': 'minutes', '--settle-seconds': 'settleSeconds' }
const positional = []
let bad = false
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i]
  if (a === '--parts') options.parts = String(process.argv[++i]).split(',')
  else if (numeric[a]) options[numeric[a]] = Number(process.argv[++i])
  else positional.push(a)
}
for (const k of Object.values(numeric)) if (!(options[k] >= 0)) bad = true
if (positional.length !== 1 || bad || options.parts.some((p) => !PARTS.includes(p)) || !(options.rate > 0) || !(options.messages >= 2)) {
  console.error('usage: node tests/bench/stream.mjs <caldora> [--parts fast,paced,huge,stop,conversation,use] [--tokens N] [--chars N] [--paced-tokens N] [--rate T]\n' +
    '  [--huge-mb M] [--huge-seconds S] [--stop-after-ms MS] [--reply-seconds S] [--messages N] [--conversation-kb K] [--minutes M] [--settle-seconds S]')
  process.exit(2)
}
const app = path.resolve(positional[0])
const wanted = (part) => options.parts.includes(part)

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'caldora-bench-stream-'))
const project = path.join(root, 'project')
fs.mkdirSync(project)
// The core runs under the test rig, so nothing it sends can leave the machine.
const rig = path.join(root, 'rig.json')
fs.writeFileSync(rig, '{}')
const launcher = path.join(root, 'launch.sh')
fs.writeFileSync(launcher, `#!/bin/bash
profile=$1; shift
echo "$EPOCHREALTIME $$" > "$profile/exec"
export HOME="$profile/home" XDG_DATA_HOME="$profile/home/.local/share" XDG_CONFIG_HOME="$profile/home/.config" XDG_CACHE_HOME="$profile/home/.cache"
export CALDORA_TEST_CONFIG='${rig}'
mkdir -p "$HOME"
# The memory part reads the engine's own account of what its collections leave.
if [ -f "$profile/gc-log" ]; then export JSC_logGC=1; exec "$@" 2>>"$profile/gc.log"; fi
exec "$@"
`, { mode: 0o755 })


// ---------------------------------------------------------------------------------------------
// The process tree, from /proc: CPU ticks and resident memory, the web process apart.

// CPU ticks by kind of process: the application itself, its web process(es), its network process.
function cpuByKind(pid) {
  const kinds = { app: 0, web: 0, network: 0, other: 0 }
  for (const p of processTree(pid)) {
    const kind = p.pid === pid ? 'app' : p.name.startsWith('WebKitWebProces') ? 'web' : p.name.startsWith('WebKitNetworkP') ? 'network' : 'other'
    kinds[kind] += p.ticks
  }
  return kinds
}
const cpuSplit = (before, after) => Object.keys(before).map((k) => `${k} ${((after[k] - before[k]) / ticksPerSecond).toFixed(1)}`).join(', ')
function statusKb(pid, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))
    return m ? Number(m[1]) : 0
  } catch {
    return 0
  }
}
// Resident memory of the tree and of its web process (the page's; the largest when there are more).
function memory(pid) {
  let tree = 0
  let web = { pid: null, rss: 0, peak: 0 }
  for (const p of processTree(pid)) {
    const rss = statusKb(p.pid, 'VmRSS')
    tree += rss
    if (p.name.startsWith('WebKitWebProces') && rss > web.rss) web = { pid: p.pid, rss, peak: statusKb(p.pid, 'VmHWM') }
  }
  return { tree, web: web.rss, webPeak: web.peak }
}
// The highest resident memory of the tree and of the web process seen while `work` runs.
async function sampled(pid, work) {
  const peak = { tree: 0, web: 0 }
  const look = () => {
    const m = memory(pid)
    peak.tree = Math.max(peak.tree, m.tree)
    peak.web = Math.max(peak.web, m.web)
  }
  look()
  const timer = setInterval(look, 200)
  try {
    return { result: await work(), peak }
  } finally {
    clearInterval(timer)
    look()
  }
}

// ---------------------------------------------------------------------------------------------
// The window

const server = await startStreamServer()
const driverPort = await freePort()
const driverProcess = spawn('WebKitWebDriver', [`--port=${driverPort}`], { stdio: ['ignore', 'ignore', 'inherit'] })
const driver = new WebDriver(`http://127.0.0.1:${driverPort}`)
await driver.waitReady()
const js = (script, args = []) => driver.execute(script, args)

const endProgram = (pid) => endProgramOf(driver, pid)

let longtask = null
const AI_PAGE = `return !!window.__CALDORA_AUTOMATION__ && !!document.querySelector('#app [data-view="agent"] .cq-composer')`

// Starts the application on a profile and waits for the AI page; then lets the start's own work
// pass, so it is not counted.
async function start(profile) {
  await driver.newSession(launcher, [profile, app, '--automation'])
  await driver.setTimeouts({ script: Math.max(options.replySeconds, options.hugeSeconds, 120) * 1000 + 60000 })
  const pid = Number(fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')[1])
  try {
    await until(() => js(AI_PAGE).catch(() => false), 'the AI page')
    if (longtask === null) longtask = await js(`return typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask')`)
    await sleep(options.settleSeconds * 1000)
  } catch (e) {
    await endProgram(pid)
    throw e
  }
  return pid
}

// A profile past the onboarding, with a project folder and the local service as its model
// provider; with `sessions`, those conversations stored as the page stores them.
async function prepareProfile(profile, sessions = null) {
  fs.mkdirSync(profile, { recursive: true })
  await driver.newSession(launcher, [profile, app, '--automation'])
  await driver.setTimeouts({ script: 120000 })
  const pid = Number(fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')[1])
  try {
    await until(() => js('return document.readyState === "complete" && !!window.__CALDORA_AUTOMATION__ && !!document.querySelector("#app [data-view]")').catch(() => false), 'the page')
    const stored = await useFakeProvider(driver, server.origin, 'sk-bench-stream')
    if (stored !== true) throw new Error(`the provider was not stored: ${stored}`)
    await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0])
      localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash')
      if (arguments[1]) localStorage.setItem('cq:ai-creation-agent:sessions', arguments[1])
      window.__e2eOldPage = true; location.reload(); return true`, [project, sessions ? JSON.stringify(sessions) : null])
    await until(() => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    await until(() => js(AI_PAGE).catch(() => false), 'the AI page')
    if (sessions) {
      const titles = await until(() => js(`const t = Array.from(document.querySelectorAll('.cq-session__title'), (e) => e.textContent.trim()); return t.includes(arguments[0]) ? t : null`, [LONG_TITLE]), 'the stored conversation in the sidebar')
      if (!titles.includes(LONG_TITLE)) throw new Error('the stored conversation is not listed')
    }
    await driver.executeAsync(`const done = arguments[arguments.length - 1]
      window.__CALDORA_IPC__.invoke('plugin:process|exit', { code: 0 }).then(done, done)`).catch(() => {})
  } finally {
    await endProgram(pid)
  }
}

// ---------------------------------------------------------------------------------------------
// Page code

// The last characters of the text under an element, read backwards from its last text node, so
// that a long reply is not read whole on every frame.
const TAIL = `const tail = (root, n) => {
  let e = root
  while (e.lastChild) e = e.lastChild
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  walker.currentNode = e
  let text = e.nodeType === 3 ? e.data : ''
  while (text.length < n && walker.previousNode()) text = walker.currentNode.data + text
  return text
}
const replyBox = (m) => m && m.querySelector(':scope > .cq-message-text')`

// Watches from a click on `clickSel` until `test` holds on a drawn frame, then notes the next
// frame (the state painted). Meanwhile a 4 ms timer notes its turns: its longest gap is how long
// the page's thread was held, and gaps over 50 ms are counted and noted with when they began.
const watch = (test) => `const [clickSel, mark, before, timeoutMs] = arguments
${TAIL}
const w = window.__benchWatch = { t0: null, first: null, found: null, painted: null, timedOut: false, longest: 0, over50: 0, holds: [], done: false }
const onClick = (e) => { if (w.t0 === null && e.target.closest && e.target.closest(clickSel)) w.t0 = performance.now() }
document.addEventListener('click', onClick, true)
let last = performance.now()
const beat = () => {
  const t = performance.now()
  const gap = t - last
  last = t
  if (w.t0 !== null) {
    if (gap > w.longest) w.longest = gap
    if (gap > 50) {
      w.over50++
      w.holds.push([t - gap - w.t0, gap])
    }
  }
  if (!w.done) setTimeout(beat, 4)
}
setTimeout(beat, 4)
const test = () => { ${test} }
const frame = () => {
  if (w.t0 !== null) {
    if (w.found === null) {
      if (test()) w.found = performance.now()
    } else {
      w.painted = performance.now()
      w.done = true
    }
    if (!w.done && performance.now() - w.t0 > timeoutMs) w.timedOut = w.done = true
    if (w.done) document.removeEventListener('click', onClick, true)
  }
  if (!w.done) requestAnimationFrame(frame)
}
requestAnimationFrame(frame)
return true`

const ASSISTANTS = `document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')`
const REPLY_SHOWN = watch(`const all = ${ASSISTANTS}
  if (all.length <= before) return false
  const box = replyBox(all[all.length - 1])
  if (!box) return false
  if (w.first === null && box.firstChild) w.first = performance.now()
  return tail(box, 64).includes(mark)`)
const LAST_MESSAGE_SHOWN = watch(`const all = document.querySelectorAll('[data-view="agent"] .cq-message')
  const box = replyBox(all[all.length - 1])
  return !!box && box.getClientRects().length > 0 && tail(box, 64).includes(mark)`)
const EDITOR_SHOWN = watch(`const c = document.querySelector('[data-view="editor"] .cm-content')
  return !!c && c.getClientRects().length > 0`)

// Waits for the watch to end, in calls of at most a minute each (the HTTP client gives up on an
// answer after five).
async function watched() {
  for (;;) {
    const w = await driver.executeAsync(`const done = arguments[arguments.length - 1]
      const end = Date.now() + 60000
      const look = () => (window.__benchWatch.done ? done({ ...window.__benchWatch, origin: performance.timeOrigin }) : Date.now() > end ? done(null) : setTimeout(look, 50))
      look()`)
    if (w) return w
  }
}

const assistantCount = () => js(`return ${ASSISTANTS}.length`)
const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
const elementId = (el) => el[Object.keys(el)[0]]
async function typePrompt(text) {
  await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text })
}
// The last reply finished (the turn over: 发送 back in place of 停止).
const replyDone = (mark) => until(() => js(`const all = ${ASSISTANTS}; const m = all[all.length - 1]
  return !!m && m.dataset.status !== 'thinking' && !document.querySelector('.cq-composer__stop') && (!arguments[0] || (m.textContent || '').includes(arguments[0]))`, [mark]), 'the reply done', options.replySeconds * 1000)

// The floor: the same page reads the same stream with fetch and the SSE framing, and nothing else.
const WIRE = `const [url, mark] = arguments
const done = arguments[arguments.length - 1]
let last = performance.now(), longest = 0, over50 = 0, on = true
const beat = () => { const t = performance.now(); const gap = t - last; last = t; if (gap > longest) longest = gap; if (gap > 50) over50++; if (on) setTimeout(beat, 4) }
setTimeout(beat, 4)
const t0 = performance.now()
fetch(url, { method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer sk-bench-stream' },
  body: JSON.stringify({ model: 'deepseek-v4-flash', stream: true, messages: [{ role: 'user', content: 'wire' }] }) })
  .then(async (res) => {
    const reader = res.body.getReader()
    const decoder = new TextDecoder()
    let buffer = '', from = 0, text = '', events = 0
    for (;;) {
      const { value, done: end } = await reader.read()
      if (end) break
      buffer += decoder.decode(value, { stream: true })
      let i
      while ((i = buffer.indexOf('\\n\\n', from)) >= 0) {
        const event = buffer.slice(0, i)
        buffer = buffer.slice(i + 2)
        from = 0
        for (const line of event.split('\\n')) {
          if (!line.startsWith('data:')) continue
          const data = line.slice(5).trim()
          if (data === '[DONE]') continue
          text += JSON.parse(data).choices[0]?.delta?.content ?? ''
          events++
        }
      }
      from = Math.max(0, buffer.length - 1)
    }
    on = false
    done({ ms: performance.now() - t0, t0, origin: performance.timeOrigin, chars: text.length, events, whole: text.endsWith(mark) || text.includes(mark), longest, over50 })
  }, (e) => { on = false; done({ error: String(e) }) })`

// ---------------------------------------------------------------------------------------------
// 1. Long replies

async function wire(pid, pieces, rate) {
  server.replies.push({ pieces, rate })
  const cpu = cpuTicks(pid)
  const kinds = cpuByKind(pid)
  const before = memory(pid)
  const { result, peak } = await sampled(pid, () => driver.executeAsync(WIRE, [`${server.origin}/chat/completions`, REPLY_END_MARK]))
  const turn = server.turns.at(-1)
  return { ...result, cpu: (cpuTicks(pid) - cpu) / ticksPerSecond, split: cpuSplit(kinds, cpuByKind(pid)), served: turn.lastByte === null ? null : turn.lastByte - turn.firstByte, webGrowth: peak.web - before.web, fromFirstByte: result.origin + result.t0 + result.ms - turn.firstByte }
}

async function reply(pid, pieces, rate, timeoutMs) {
  const before = await assistantCount()
  await typePrompt('写一篇很长的文章')
  await js(REPLY_SHOWN, ['.cq-composer__send', REPLY_END_MARK, before, timeoutMs])
  server.replies.push({ pieces, rate })
  const memBefore = memory(pid)
  const cpu = cpuTicks(pid)
  const kinds = cpuByKind(pid)
  const turns = server.turns.length
  const { result, peak } = await sampled(pid, async () => {
    await driver.clickWhenFree('.cq-composer__send')
    return watched()
  })
  const cpuSeconds = (cpuTicks(pid) - cpu) / ticksPerSecond
  const split = cpuSplit(kinds, cpuByKind(pid))
  const turn = server.turns[turns]
  const elapsed = result.timedOut ? timeoutMs : result.painted - result.t0
  const shown = await js(`${TAIL}; const all = ${ASSISTANTS}; const b = replyBox(all[all.length - 1]); return b ? b.textContent.length : 0`)
  return {
    timedOut: result.timedOut, ms: result.timedOut ? null : result.painted - result.t0, first: result.first === null ? null : result.first - result.t0,
    fromFirstByte: result.painted === null || !turn ? null : result.origin + result.painted - turn.firstByte,
    arrival: turn ? turn.arrived - (result.origin + result.t0) : null,
    longest: result.longest, over50: result.over50, holds: result.holds, found: result.found === null ? null : result.found - result.t0, cpu: cpuSeconds, split, cpuShare: cpuSeconds / (elapsed / 1000),
    webGrowth: memory(pid).web - memBefore.web, webPeakGrowth: peak.web - memBefore.web, treePeakGrowth: peak.tree - memBefore.tree, shown,
  }
}

function printReply(label, floor, r, chars, warm) {
  console.log(label)
  if (warm) console.log(`  (the window's first reply, 100 tokens, went before it: on screen ${ms(warm.ms)} after 发送)`)
  if (floor.error) console.log(`  wire floor failed: ${floor.error}`)
  else console.log(`  wire floor (fetch + SSE framing in the page): ${floor.ms.toFixed(0)} ms, ${floor.events} events, ${floor.chars} characters${floor.whole ? '' : ' (NOT whole)'} (the service wrote them in ${floor.served === null ? '-' : floor.served.toFixed(0)} ms), longest hold ${floor.longest.toFixed(0)} ms, holds > 50 ms ${floor.over50}, CPU ${floor.cpu.toFixed(2)} s (${floor.split}), web process +${(floor.webGrowth / 1024).toFixed(1)} MB at most`)
  if (r.timedOut) console.log(`  application: NOT fully shown after ${(r.shownAfterMs / 1000).toFixed(0)} s (${r.shown} of ${chars} characters on screen)`)
  else console.log(`  application: reply fully on screen ${r.ms.toFixed(0)} ms after 发送 (${(r.fromFirstByte ?? 0).toFixed(0)} ms after the service's first byte), ratio to the floor ${floor.ms ? (r.ms / floor.ms).toFixed(2) : '-'} ×`)
  console.log(`    first text on screen ${r.first === null ? '-' : r.first.toFixed(0)} ms after 发送; the request reached the service ${r.arrival === null ? '-' : r.arrival.toFixed(0)} ms after 发送`)
  console.log(`    longest hold of the page thread ${r.longest.toFixed(0)} ms, holds > 50 ms: ${r.over50}`)
  if (r.holds.length) console.log(`      holds > 50 ms as start+length, ms after 发送 (the reply's last line in the page at ${r.found === null ? '-' : r.found.toFixed(0)}): ${r.holds.map(([at, gap]) => `${at.toFixed(0)}+${gap.toFixed(0)}`).join(', ')}`)
  console.log(`    CPU of the process tree ${r.cpu.toFixed(2)} s (${(r.cpuShare * 100).toFixed(0)} % of one core over the time; ${r.split})`)
  console.log(`    RSS of the web process: +${(r.webGrowth / 1024).toFixed(1)} MB at the end, +${(r.webPeakGrowth / 1024).toFixed(1)} MB at most (tree +${(r.treePeakGrowth / 1024).toFixed(1)} MB at most)`)
}

async function replyPart(label, pieces, rate, timeoutMs, chars) {
  const profile = path.join(root, `reply-${results.length}`)
  fs.cpSync(plain, profile, { recursive: true })
  const pid = await start(profile)
  try {
    // The window's first reply loads the agent's and the renderer's code: a short one goes first,
    // in a conversation of its own, so that the figures are those of the long reply.
    const warm = await reply(pid, tokens(markdownReply(300), 100), 0, 60000)
    await replyDone(REPLY_END_MARK)
    await driver.clickWhenFree('.cq-sidebar__new')
    await until(() => js(`return !document.querySelector('[data-view="agent"] .cq-message')`), 'the new conversation')
    await sleep(options.settleSeconds * 1000)
    const floor = await wire(pid, pieces, rate)
    const r = await reply(pid, pieces, rate, timeoutMs)
    r.shownAfterMs = timeoutMs
    results.push({ label, floor, r, chars, warm })
    process.stderr.write(`${label}: ${r.timedOut ? 'not whole' : `${r.ms.toFixed(0)} ms`}, floor ${floor.ms?.toFixed(0)} ms\n`)
  } finally {
    await endProgram(pid)
    fs.rmSync(profile, { recursive: true, force: true })
  }
}

// 停止 clicked while the single huge piece is being revealed: how many characters still appear.
async function stopPart(pieces, chars) {
  const profile = path.join(root, 'stop')
  fs.cpSync(plain, profile, { recursive: true })
  const pid = await start(profile)
  try {
    const before = await assistantCount()
    await typePrompt('写一篇很长的文章')
    server.replies.push({ pieces, rate: 0 })
    await driver.clickWhenFree('.cq-composer__send')
    await until(() => js(`${TAIL}; const all = ${ASSISTANTS}; return all.length > arguments[0] && !!replyBox(all[all.length - 1])?.firstChild`, [before]), 'the first text of the reply', options.replySeconds * 1000)
    await sleep(options.stopAfterMs)
    await js(`${TAIL}
      const s = window.__benchStop = { atClick: null, lengths: [], done: false }
      const length = () => { const all = ${ASSISTANTS}; const b = replyBox(all[all.length - 1]); return b ? b.textContent.length : 0 }
      const frame = () => { s.lengths.push(length()); if (s.lengths.length < 120) requestAnimationFrame(frame); else s.done = true }
      document.addEventListener('click', (e) => {
        if (s.atClick === null && e.target.closest?.('.cq-composer__stop')) { s.atClick = length(); requestAnimationFrame(frame) }
      }, true)
      return true`)
    const clicked = Date.now()
    await driver.clickWhenFree('.cq-composer__stop')
    const s = await driver.executeAsync(`const done = arguments[arguments.length - 1]
      const look = () => (window.__benchStop.done ? done(window.__benchStop) : setTimeout(look, 50))
      look()`)
    // Whether the turn ends at all (发送 back) within the reply time-out, and when.
    const ended = await until(() => js(`return !document.querySelector('.cq-composer__stop')`), 'the turn ended', options.hugeSeconds * 1000)
      .then(() => (Date.now() - clicked) / 1000, () => null)
    const status = await js(`const all = ${ASSISTANTS}; return all[all.length - 1]?.dataset.status ?? null`)
    let lastGrowth = 0
    for (let i = 0; i < s.lengths.length; ++i) if (s.lengths[i] !== (i ? s.lengths[i - 1] : s.atClick)) lastGrowth = i + 1
    const shown = await js(`${TAIL}; const all = ${ASSISTANTS}; const b = replyBox(all[all.length - 1]); return b ? b.textContent.length : 0`)
    results.push({ stop: { atClick: s.atClick, after: Math.max(...s.lengths) - s.atClick, end: s.lengths.at(-1), lastGrowth, frames: s.lengths.length, status, chars, ended, shown } })
  } finally {
    await endProgram(pid)
    fs.rmSync(profile, { recursive: true, force: true })
  }
}

// ---------------------------------------------------------------------------------------------
// 2. A long conversation

const markSession = (title) => js(`document.querySelectorAll('.cq-session[data-bench-target]').forEach((e) => e.removeAttribute('data-bench-target'))
  const s = Array.from(document.querySelectorAll('.cq-session')).find((e) => e.querySelector('.cq-session__title')?.textContent.trim() === arguments[0])
  s?.setAttribute('data-bench-target', ''); return !!s`, [title])

async function conversationPart() {
  const profile = path.join(root, 'conversation')
  fs.cpSync(seeded, profile, { recursive: true })
  const pid = await start(profile)
  const figures = {}
  try {
    const memBefore = memory(pid)
    await markSession(LONG_TITLE)
    await js(LAST_MESSAGE_SHOWN, ['.cq-session[data-bench-target]', LONG_LAST_MARK, 0, 60000])
    const cpu = cpuTicks(pid)
    await driver.clickWhenFree('.cq-session[data-bench-target]')
    const open = await watched()
    figures.open = { ms: open.timedOut ? null : open.painted - open.t0, longest: open.longest, over50: open.over50, cpu: (cpuTicks(pid) - cpu) / ticksPerSecond }
    await sleep(options.settleSeconds * 1000)
    const memOpen = memory(pid)
    figures.memory = { web: memOpen.web - memBefore.web, tree: memOpen.tree - memBefore.tree }

    await js(EDITOR_SHOWN, ['.cq-creation-page__to-editor', '', 0, 60000])
    await driver.clickWhenFree('.cq-creation-page__to-editor')
    const editor = await watched()
    figures.toEditor = { ms: editor.timedOut ? null : editor.painted - editor.t0, longest: editor.longest }
    await sleep(1000)
    await js(LAST_MESSAGE_SHOWN, ['[data-testid=titlebar-ai-creation]', LONG_LAST_MARK, 0, 60000])
    await driver.clickWhenFree('[data-testid=titlebar-ai-creation]')
    const back = await watched()
    figures.back = { ms: back.timedOut ? null : back.painted - back.t0, longest: back.longest, over50: back.over50 }
    await sleep(1000)

    // 发送 in the long conversation: when the request reaches the service, on the same clock.
    await typePrompt('接着写下一段')
    await js(`window.__benchSend = null
      document.addEventListener('click', (e) => { if (window.__benchSend === null && e.target.closest?.('.cq-composer__send')) window.__benchSend = performance.timeOrigin + performance.now() }, true)
      return true`)
    server.replies.push({ pieces: tokens(markdownReply(400), 200), rate: 0 })
    const turns = server.turns.length
    await driver.clickWhenFree('.cq-composer__send')
    await until(async () => server.turns.length > turns, 'the request at the service', 60000)
    const clicked = await js('return window.__benchSend')
    const turn = server.turns[turns]
    figures.send = { headers: turn.arrived - clicked, body: turn.bodyIn - clicked, bytes: turn.bodyBytes, messages: turn.messages }
    await replyDone(REPLY_END_MARK)
    return figures
  } finally {
    await endProgram(pid)
    fs.rmSync(profile, { recursive: true, force: true })
  }
}

// ---------------------------------------------------------------------------------------------
// 3. Memory with use

/**
 * Follows the engine's log of its collections (JSC_logGC=1) as it grows and tells what the page's
 * heap held after its last full collection, in kB: the heap with the most collections is the
 * page's own (workers have theirs).
 */
function fullCollections(file) {
  let offset = 0
  let rest = ''
  const kinds = new Map()
  const counts = new Map()
  const after = new Map()
  return () => {
    if (fs.existsSync(file)) {
      const fd = fs.openSync(file, 'r')
      const size = fs.fstatSync(fd).size
      const chunk = Buffer.alloc(size - offset)
      fs.readSync(fd, chunk, 0, chunk.length, offset)
      fs.closeSync(fd)
      offset = size
      const lines = (rest + chunk.toString('utf8')).split('\n')
      rest = lines.pop()
      for (const line of lines) {
        const m = /^\[GC<(0x[0-9a-f]+)>: (.*)$/.exec(line)
        if (!m) continue
        const [, heap, text] = m
        counts.set(heap, (counts.get(heap) ?? 0) + 1)
        const start = /START M \d+kb => (\w+)/.exec(text)
        if (start) kinds.set(heap, start[1])
        const end = /=> (\d+)kb, p=[^\]]*END\]/.exec(text)
        if (end && kinds.get(heap) === 'FullCollection') after.set(heap, Number(end[1]))
      }
    }
    const page = [...counts].sort((x, y) => y[1] - x[1])[0]?.[0]
    return page && after.has(page) ? after.get(page) : null
  }
}

async function usePart() {
  const profile = path.join(root, 'use')
  fs.cpSync(seeded, profile, { recursive: true })
  fs.writeFileSync(path.join(profile, 'gc-log'), '')
  const pid = await start(profile)
  const samples = []
  try {
    const heap = fullCollections(path.join(profile, 'gc.log'))
    const sample = (round) => samples.push({ round, seconds: (Date.now() - began) / 1000, heap: heap(), ...memory(pid) })
    const began = Date.now()
    sample(0)
    const replyText = markdownReply(1500)
    for (let round = 1; round <= 5 || Date.now() - began < options.minutes * 60000; ++round) {
      // Open the long conversation from the sidebar, and read it.
      await markSession(LONG_TITLE)
      await driver.clickWhenFree('.cq-session[data-bench-target]')
      await until(() => js(`return document.querySelector('.cq-session.is-active .cq-session__title')?.textContent.trim() === arguments[0] && !!document.querySelector('[data-view="agent"] .cq-message')`, [LONG_TITLE]), 'the long conversation open')
      // A new conversation: send, receive, and delete it, so that what is stored stays the same.
      await driver.clickWhenFree('.cq-sidebar__new')
      await until(() => js(`return !document.querySelector('[data-view="agent"] .cq-message')`), 'the new conversation')
      await typePrompt(`第 ${round} 轮：写一段`)
      server.replies.push({ pieces: tokens(replyText, 700), rate: 0 })
      await driver.clickWhenFree('.cq-composer__send')
      await until(() => js('return !!document.querySelector(".cq-composer__stop")'), 'the turn running', 60000).catch(() => {})
      await replyDone(REPLY_END_MARK)
      const made = await js(`return document.querySelector('.cq-session.is-active')?.dataset.sessionId`)
      await driver.clickWhenFree('.cq-session.is-active .cq-session__menu')
      await until(() => js(`const o = [...document.querySelectorAll('.n-dropdown-option')].find((e) => e.textContent.includes('删除')); o?.setAttribute('data-bench-delete', ''); return !!o`), 'the session menu')
      await driver.clickWhenFree('[data-bench-delete]')
      await until(() => js(`return !document.querySelector('.cq-session[data-session-id="' + arguments[0] + '"]')`, [made]), 'the conversation deleted')
      // The editor, a few keys, and back.
      await driver.clickWhenFree('.cq-creation-page__to-editor')
      await until(() => js(`const c = document.querySelector('[data-view="editor"] .cm-content'); return !!c && c.getClientRects().length > 0`), 'the editor')
      await driver.clickWhenFree('[data-view="editor"] .cm-content')
      const word = `round${round}typed`
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [...word].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }])
      await until(() => js(`return document.querySelector('[data-view="editor"] .cm-content').textContent.includes(arguments[0])`, [word]), 'the typed keys')
      // And taken back, so that the text stays the same too.
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [...word].flatMap(() => [{ type: 'keyDown', value: '\uE003' }, { type: 'keyUp', value: '\uE003' }]) }])
      await until(() => js(`return !document.querySelector('[data-view="editor"] .cm-content').textContent.includes(arguments[0])`, [word]), 'the keys taken back')
      await driver.clickWhenFree('[data-testid=titlebar-ai-creation]')
      await until(() => js(`const c = document.querySelector('[data-view="agent"] .cq-composer'); return !!c && c.getClientRects().length > 0`), 'the AI page')
      sample(round)
      const x = samples.at(-1)
      process.stderr.write(`use round ${round}: ${x.seconds.toFixed(0)} s, tree ${(x.tree / 1024).toFixed(0)} MB, web ${(x.web / 1024).toFixed(0)} MB, heap ${x.heap === null ? '-' : (x.heap / 1024).toFixed(1) + ' MB'}\n`)
    }
    return { samples }
  } finally {
    await endProgram(pid)
    fs.rmSync(profile, { recursive: true, force: true })
  }
}

// ---------------------------------------------------------------------------------------------

const results = []
const plain = path.join(root, 'plain')
const seeded = path.join(root, 'seeded')
let conversation = null
let use = null
try {
  await prepareProfile(plain)
  const sessions = storedSessions(options.messages, options.conversationKb * 1000)
  if (wanted('conversation') || wanted('use')) await prepareProfile(seeded, sessions)
  const replyText = markdownReply(options.chars)
  if (wanted('fast')) await replyPart(`(a) ${options.tokens} tokens (${replyText.length} characters of Markdown) as fast as the service can send them`, tokens(replyText, options.tokens), 0, options.replySeconds * 1000, replyText.length)
  if (wanted('paced')) {
    const pacedText = markdownReply(Math.round((options.chars * options.pacedTokens) / options.tokens))
    await replyPart(`(b) ${options.pacedTokens} tokens (${pacedText.length} characters) at ${options.rate} tokens/s`, tokens(pacedText, options.pacedTokens), options.rate, options.replySeconds * 1000, pacedText.length)
  }
  if (wanted('huge') || wanted('stop')) {
    const sample = markdownReply(20000)
    const hugeText = markdownReply(Math.round((options.hugeMb * 1e6 * sample.length) / Buffer.byteLength(sample)))
    const label = `(c) one delta of ${(Buffer.byteLength(hugeText) / 1e6).toFixed(1)} MB (${hugeText.length} characters)`
    if (wanted('huge')) await replyPart(label, [hugeText], 0, options.hugeSeconds * 1000, hugeText.length)
    if (wanted('stop')) await stopPart([hugeText], hugeText.length)
  }
  if (wanted('conversation')) conversation = await conversationPart()
  if (wanted('use')) use = await usePart()
} finally {
  driverProcess.kill()
  server.server.close()
  server.server.closeAllConnections?.()
  fs.rmSync(root, { recursive: true, force: true })
}

const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`
const ms = (x) => (x === null || x === undefined ? 'not within the time-out' : `${x.toFixed(0)} ms`)
for (const r of results) {
  if (r.stop) {
    const s = r.stop
    console.log(`停止 clicked ${options.stopAfterMs} ms after the first text of (c) showed`)
    console.log(`  characters on screen at the click ${s.atClick} (of ${s.chars}); in the ${s.frames} frames after it ${s.after} more were revealed, the text last changing ${s.lastGrowth} frame(s) after the click`)
    console.log(`  the turn ${s.ended === null ? `had not ended ${options.hugeSeconds} s later` : `ended (发送 back) ${s.ended.toFixed(1)} s after the click (as seen by a 100 ms poll)`}; then ${s.shown} characters on screen, message ${s.status}`)
  } else printReply(r.label, r.floor, r.r, r.chars, r.warm)
}
if (conversation) {
  const c = conversation
  console.log(`a stored conversation of ${options.messages} messages (${(Buffer.byteLength(JSON.stringify(storedSessions(options.messages, options.conversationKb * 1000)[1])) / 1000).toFixed(0)} kB as stored)`)
  console.log(`  opened from the sidebar: its last message painted ${ms(c.open.ms)} after the click, longest hold ${c.open.longest.toFixed(0)} ms, holds > 50 ms ${c.open.over50}, CPU ${c.open.cpu.toFixed(2)} s`)
  console.log(`  memory it costs once open: web process ${mb(c.memory.web)}, tree ${mb(c.memory.tree)}`)
  console.log(`  返回主页 to the editor shown: ${ms(c.toEditor.ms)} (longest hold ${c.toEditor.longest.toFixed(0)} ms)`)
  console.log(`  AI 创作 back to the AI page with the conversation's last message painted: ${ms(c.back.ms)} (longest hold ${c.back.longest.toFixed(0)} ms, holds > 50 ms ${c.back.over50})`)
  console.log(`  发送 in it: the request reached the service ${c.send.headers.toFixed(0)} ms after the click (its ${(c.send.bytes / 1000).toFixed(0)} kB body, ${c.send.messages} messages, in ${c.send.body.toFixed(0)} ms)`)
}
if (use) {
  const s = use.samples
  const first = s[0]
  const at = (pred) => s.find(pred) ?? s.at(-1)
  const fifthRound = at((x) => x.round === 5)
  const fifthMinute = s.find((x) => x.seconds >= 300)
  console.log(`memory with use: ${s.length - 1} rounds over ${s.at(-1).seconds.toFixed(0)} s (open the long conversation; new conversation, send, reply, delete it; editor, type and take back, back)`)
  const heapOf = (x) => (x.heap === null ? '        -' : mb(x.heap).padStart(9))
  const line = (label, x) => console.log(`  ${label.padEnd(34)} tree ${mb(x.tree).padStart(9)}  web process ${mb(x.web).padStart(9)}  page heap ${heapOf(x)}  (round ${x.round}, ${x.seconds.toFixed(0)} s)`)
  line('at the start', first)
  line('after round 1', s[1] ?? first)
  line('after round 5', fifthRound)
  if (fifthMinute) line('after the 5th minute', fifthMinute)
  line('at the end', s.at(-1))
  if (s.length > 6) {
    const tail = s.slice(5)
    const per = (key) => (tail.at(-1)[key] - tail[0][key]) / (tail.at(-1).round - tail[0].round) / 1024
    const heaps = tail.filter((x) => x.heap !== null)
    const heapSlope = heaps.length > 1 ? `, page heap ${((heaps.at(-1).heap - heaps[0].heap) / (heaps.at(-1).round - heaps[0].round) / 1024).toFixed(3)} MB` : ''
    console.log(`  growth per round after round 5: tree ${per('tree').toFixed(2)} MB, web process ${per('web').toFixed(2)} MB${heapSlope}`)
  }
  console.log('  (page heap: what the engine\'s last full collection before the reading left, from its own log; RSS includes garbage not yet collected)')
}
if (longtask !== null) console.log(`(holds are taken from a 4 ms timer; this WebKit ${longtask ? 'also has' : 'has no'} PerformanceObserver "longtask")`)
