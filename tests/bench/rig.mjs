// What the window benchmarks share: the launcher that notes each exec, the floor's plain start,
// and the page code that notes when a state is first painted.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { eventually, sleep } from '../e2e/webdriver.mjs'

export const until = (fn, what, timeoutMs = 90000, pollMs = 100) => eventually(fn, what, timeoutMs, pollMs)

/**
 * Writes the launcher: it notes the exec time (bash's own clock, no extra process) and its pid,
 * which the program keeps, then runs the program in the profile's home.
 */
export function writeLauncher(root) {
  const launcher = path.join(root, 'launch.sh')
  fs.writeFileSync(launcher, `#!/bin/bash
profile=$1; shift
echo "$EPOCHREALTIME $$" > "$profile/exec"
export HOME="$profile/home" XDG_DATA_HOME="$profile/home/.local/share" XDG_CONFIG_HOME="$profile/home/.config" XDG_CACHE_HOME="$profile/home/.cache"
mkdir -p "$HOME"
[ -n "$BENCH_GC_LOG" ] && exec "$@" 2>>"$BENCH_GC_LOG"
exec "$@"
`, { mode: 0o755 })
  return launcher
}

/** The exec time (ms since the epoch) and pid the launcher noted for a profile. */
export function execOf(profile) {
  const [seconds, pid] = fs.readFileSync(path.join(profile, 'exec'), 'utf8').trim().split(' ')
  return { exec: Number(seconds) * 1000, pid: Number(pid) }
}

/**
 * The floor started as a writer starts a program: a plain exec, no WebDriver automation (which
 * costs a start tens of milliseconds). Its page reports when the focused textarea is painted and,
 * when `watchMs` is given, the longest hold of its thread over that time after. Returns both in ms
 * (painted from the exec).
 */
export async function plainFloorStart(launcher, profile, bare, barePage, watchMs = 0) {
  fs.mkdirSync(profile, { recursive: true })
  const report = path.join(profile, 'report')
  fs.rmSync(report, { force: true })
  const url = watchMs ? `${barePage}?watch=${watchMs}` : barePage
  const child = spawn(launcher, [profile, bare, '--report', report, url], { stdio: 'ignore' })
  const ended = new Promise((resolve) => child.on('exit', resolve))
  try {
    const lines = await until(async () => {
      const text = fs.existsSync(report) ? fs.readFileSync(report, 'utf8') : ''
      const got = Object.fromEntries(text.split('\n').filter(Boolean).map((l) => l.split(' ')).map(([k, v]) => [k, Number(v)]))
      return 'painted' in got && (!watchMs || 'block' in got) ? got : null
    }, 'the floor painted', 60000, 20)
    const { exec } = execOf(profile)
    return { painted: lines.painted - exec, pageStart: 'origin' in lines ? lines.origin - exec : null, block: lines.block ?? null }
  } finally {
    child.kill('SIGTERM')
    await Promise.race([ended, sleep(10000)])
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
  }
}

/**
 * Page code run as soon as the WebDriver session has the page: `window.__benchWatch(name, test)`
 * notes, for the first mutation after which `test()` holds, that time and when the next frame has
 * been drawn (a task queued from a frame's callbacks runs after it is drawn) in
 * `window.__bench[name]` ({ state, painted }, page times; `late` when it held already as the
 * watch began, so the figures are those of the watch). A 4 ms timer notes its turns from the
 * start on, so the longest hold of the page's thread after a time can be read (`__benchBlock(from, to)`).
 */
export const PAGE_WATCH = `
  if (!window.__bench) {
    const bench = (window.__bench = {})
    const beats = (window.__benchBeats = [])
    const beat = () => {
      beats.push(performance.now())
      if (beats.length < 20000) setTimeout(beat, 4)
    }
    beat()
    // The n longest holds after a time, longest first: [how long, when it began after from].
    window.__benchHolds = (from, to, n) => {
      const holds = []
      for (let i = 1; i < beats.length; ++i) {
        if (beats[i] <= from || beats[i - 1] >= to) continue
        const began = Math.max(from, beats[i - 1])
        holds.push([beats[i] - began, began - from])
      }
      return holds.sort((a, b) => b[0] - a[0]).slice(0, n)
    }
    window.__benchBlock = (from, to) => window.__benchHolds(from, to, 1)[0]?.[0] ?? 0
    window.__benchWatch = (name, test, then) => {
      const seen = (late) => {
        const state = performance.now()
        bench[name] = { state, painted: null, late }
        requestAnimationFrame(() => setTimeout(() => {
          bench[name].painted = performance.now()
          if (then) then()
        }, 0))
      }
      if (test()) return seen(true)
      const observer = new MutationObserver(() => {
        if (bench[name] || !test()) return
        observer.disconnect()
        seen(false)
      })
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true })
    }
  }
  return true`

// The process tree, from /proc: CPU ticks (user + system) and the name of each process.
export const ticksPerSecond = 100 // USER_HZ on Linux
export function processTree(pid) {
  const all = new Map()
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      all.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) })
    } catch {
      // Ended meanwhile.
    }
  }
  const tree = [pid]
  for (let i = 0; i < tree.length; ++i) for (const [p, s] of all) if (s.ppid === tree[i]) tree.push(p)
  return tree.filter((p) => all.has(p)).map((p) => ({ pid: p, ...all.get(p) }))
}
export const cpuTicks = (pid) => processTree(pid).reduce((sum, p) => sum + p.ticks, 0)

/** Whether the process still runs (a zombie has ended). */
export function alive(pid) {
  try {
    return !/^\S+ \S+ Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/\(.*\)/, 'x'))
  } catch {
    return false
  }
}

/** Prints one figure's min / median / max, its label padded to `width`. */
export const rowPrinter = (width) => (label, xs, unit, digits = 0) => {
  const s = [...xs].sort((a, b) => a - b)
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
  console.log(`${label.padEnd(width)} min ${s[0].toFixed(digits).padStart(7)}  median ${median.toFixed(digits).padStart(7)}  max ${s[s.length - 1].toFixed(digits).padStart(7)} ${unit}`)
}

/** Ends the WebDriver session and waits for the program's whole process tree to end (killed after 20 s). */
export async function endProgramOf(driver, pid) {
  const tree = pid ? processTree(pid).map((p) => p.pid) : []
  await driver.request('DELETE', `/session/${driver.session}`).catch(() => {})
  await until(async () => tree.every((p) => !alive(p)), 'the program to end', 20000).catch(() => {
    for (const p of tree) {
      try {
        process.kill(p, 'SIGKILL')
      } catch {
        // Ended meanwhile.
      }
    }
  })
  await until(async () => tree.every((p) => !alive(p)), 'the program to end after SIGKILL', 20000)
}
