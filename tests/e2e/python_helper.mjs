// Runs one of the Python helpers beside this file (accessibility clicks, key presses) and
// answers its exit status and output; a helper that hangs is killed after two minutes.

import { spawn } from 'node:child_process'
import path from 'node:path'

const here = path.dirname(new URL(import.meta.url).pathname)

export function runPythonHelper(env, script, args) {
  return new Promise((resolve) => {
    const child = spawn('/usr/bin/python3', [path.join(here, script), ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    child.stderr.on('data', (d) => (out += d))
    const timer = setTimeout(() => child.kill('SIGKILL'), 120000)
    child.on('close', (status) => {
      clearTimeout(timer)
      resolve({ status, out })
    })
  })
}
