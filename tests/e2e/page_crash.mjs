// End-to-end check of a page process that ends unasked, in a window and a profile of its own: the
// window loads its page again, and a page that keeps ending gives way to a message whose link loads
// it once more. The automation session ends with the first crash, so the window is read through
// the accessibility bus from then on.

import path from 'node:path'
import { ownProfile } from './own_profile.mjs'

export async function pageCrashChecks({ test, driver, binary, assert, eventually, env, here, run, childrenOf, nameOwnerPid, previousInstanceGone }) {
  const { launcher } = ownProfile(env, binary, 'crash-profile-')
  const shown = async (name, activate = false) => {
    const r = await run('/usr/bin/python3', [path.join(here, 'page_shown.py'), name, ...(activate ? ['--activate'] : [])], { env, timeoutMs: 120000 })
    assert(r.code === 0, `the window does not show ${name}: ${r.stdout}${r.stderr}`)
  }
  const pageProcesses = (owner) => childrenOf(owner).filter((c) => c.name.startsWith('WebKitWebProc')).map((c) => c.pid)

  await test('a page process that crashes is loaded again, and one that keeps crashing gives way to a message', async () => {
    await driver.newSession(launcher, ['--automation'])
    let owner = null
    try {
      await driver.setTimeouts({ script: 120000 })
      await eventually(async () => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      owner = nameOwnerPid()
      // A page the reload cannot come from: only a page loaded anew shows the AI page's button.
      await driver.execute("localStorage.setItem('cq_onboarding_completed', 'true'); document.body.innerHTML = '<p>before the crash</p>'; return true")
      await shown('before the crash')

      let gone = []
      for (let crash = 1; crash <= 4; crash++) {
        const pages = await eventually(async () => {
          const found = pageProcesses(owner).filter((pid) => !gone.includes(pid))
          return found.length ? found : null
        }, 'a page process')
        for (const pid of pages) process.kill(pid, 'SIGKILL')
        gone = gone.concat(pages)
        // The first three within the minute are loaded again.
        if (crash < 4) await shown('新建对话')
      }
      await shown('页面多次意外退出')
      await shown('重新加载', true)
      await shown('新建对话')
    } finally {
      driver.session = null
      if (owner) {
        try {
          process.kill(owner, 'SIGTERM')
        } catch {
          // Ended already.
        }
      }
      await previousInstanceGone()
    }
  })
}
