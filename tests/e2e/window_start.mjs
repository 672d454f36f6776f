// End-to-end check of a start with a document, in a window of its own and a profile of its own:
// the document shows in the editor as the first view (the AI page is not loaded behind it), and
// wins over the file the writer had open last; a reload lands on the AI page as every start does.

import fs from 'node:fs'
import path from 'node:path'
import { ownProfile } from './own_profile.mjs'

export async function windowStartChecks({ test, driver, binary, assertEq, eventually, env, previousInstanceGone }) {
  const { home, launcher } = ownProfile(env, binary, 'start-profile-')
  const last = path.join(home, '上次的稿子.md')
  const handed = path.join(home, 'handed draft.md')
  fs.writeFileSync(last, '# 上次\n\nthe file open last time\n')
  fs.writeFileSync(handed, '# 递来的稿子\n\nhanded over by the file manager\n')

  const profileInUse = () =>
    fs.readdirSync('/proc').some((pid) => {
      try {
        return /^\d+$/.test(pid) && fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)
      } catch {
        return false
      }
    })
  const js = (script, args) => driver.execute(script, args)
  const ended = async () => {
    await driver.request('DELETE', driver.s('')).catch(() => {})
    driver.session = null
  }

  await test('window start: a document handed at start shows in the editor first, over the last file; a reload lands on the AI page', async () => {
    // A writer who has been here before, with another file open when the window last closed.
    await driver.newSession(launcher, ['--automation'])
    try {
      await driver.setTimeouts({ script: 120000 })
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      await js("localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('MD__cq_last_file', arguments[0]); return true", [last])
      await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:process|exit', { code: 0 }).then(done, done)`).catch(() => {})
    } finally {
      await ended()
    }

    await previousInstanceGone()
    await driver.newSession(launcher, ['--automation', handed])
    try {
      await driver.setTimeouts({ script: 120000 })
      const first = await eventually(async () => js(`
        const views = [...document.querySelectorAll('#app [data-view]')].map((v) => v.dataset.view)
        return views.length ? { views, search: location.search } : null`), 'the first view')
      assertEq(first, { views: ['editor'], search: '' }, 'the first view, and the address it leaves')
      await eventually(async () => (await js('return document.querySelector("[data-view=editor] .cm-content")?.textContent ?? ""')).includes('handed over by the file manager'),
        'the handed document in the editor')
      // It is the window's document now (the one a later start reopens), not the last file.
      await eventually(async () => (await js("return localStorage.getItem('MD__cq_last_file')")) === handed, 'the handed document remembered as the open file')
      assertEq(await js('return document.querySelector("[data-view=editor] .cm-content").textContent.includes("the file open last time")'), false, 'the last file shown')
      assertEq(await js('return document.querySelectorAll("[data-view=agent]").length'), 0, 'AI pages loaded behind the editor')

      await js('location.reload(); return true')
      await eventually(async () => js('return !!document.querySelector("#app [data-view=agent]")'), 'the AI page after a reload')
    } finally {
      await ended()
      await previousInstanceGone()
      // Its web processes end a moment after it; none may still write into the profile.
      await eventually(async () => !profileInUse(), 'the processes of the profile to end', 60000)
    }
  })
}
