// Saves the whole X screen as PNG (a failed check leaves what the window showed). The driver's own
// page screenshot is not used: it never answers while the engine draws without compositing, as it
// does on a machine without a GPU (src/shell/page_painting.hpp).
import { spawnSync } from 'node:child_process'
import path from 'node:path'

const script = path.join(path.dirname(new URL(import.meta.url).pathname), 'screenshot.py')

/** Saves the screen to `file`; '' when saved, else what went wrong. */
export function saveScreen(file) {
  const r = spawnSync('/usr/bin/python3', [script, file], { timeout: 60000, encoding: 'utf8' })
  return r.status === 0 ? '' : `${r.stdout ?? ''}${r.stderr ?? ''}${r.error?.message ?? ''}` || `status ${r.status}`
}
