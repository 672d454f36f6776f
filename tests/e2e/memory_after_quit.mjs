// A turn the writer had just finished when the window was closed still reaches the memory: the
// daily note waits five quiet minutes after a turn, so a quit inside that time leaves the turn
// unprocessed, and the next start makes up for it from the stored conversation.

import fs from 'node:fs'
import path from 'node:path'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'
import { ownProfile } from './own_profile.mjs'

const say = (text) => [chunk({ role: 'assistant', content: text }), chunk({}, 'stop', { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 })]

export async function memoryAfterQuitChecks({ test, driver, binary, assert, assertEq, eventually, env, previousInstanceGone }) {
  const { home, launcher } = ownProfile(env, binary, 'memory-quit-profile-')
  const daily = path.join(home, '.caldor', 'agents', 'creation-agent', 'memory', 'daily')
  const js = (script, args = []) => driver.execute(script, args)
  const ended = async () => {
    await driver.request('DELETE', driver.s('')).catch(() => {})
    driver.session = null
  }
  const aiPage = async () => {
    await driver.setTimeouts({ script: 120000 })
    await eventually(async () => js('return !!document.querySelector("#app [data-view=agent] .cq-composer")'), 'the AI page', 90000)
  }
  const dailyText = () => {
    if (!fs.existsSync(daily)) return ''
    return fs.readdirSync(daily).map((name) => fs.readFileSync(path.join(daily, name), 'utf8')).join('\n')
  }
  const request = '记一下：这周的选题是春天的风筝'
  const answer = '好的，这周写春天的风筝。'
  const { server, requests, origin } = await startModelServer([say(answer)])

  await test('memory: a turn finished just before a quit is in the daily note after the next start', async () => {
    await driver.newSession(launcher, ['--automation'])
    try {
      await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the started page')
      assertEq(await useFakeProvider(driver, origin, 'sk-e2e-memory-quit'), true, 'provider settings saved')
      await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash');
        location.reload(); return true`)
      await aiPage()
      await driver.clickWhenFree('.cq-sidebar__new')
      const input = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cq-composer__input textarea' })
      await driver.request('POST', driver.s(`/element/${input[Object.keys(input)[0]]}/value`), { text: request })
      await driver.clickWhenFree('.cq-composer__send')
      await eventually(async () => js(`
        const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')
        const m = all[all.length - 1]
        return !!m && m.dataset.status === 'ready' && (m.querySelector('.cq-message-text')?.textContent ?? '').includes(arguments[0])`, [answer]), 'the answer', 90000)
      assertEq(requests.length, 1, 'model calls of the conversation')
      assert(!dailyText().includes(request), 'the turn is not in the daily note before its quiet time')
      // The writer closes the application at once.
      await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:process|exit', { code: 0 }).then(done, done)`).catch(() => {})
    } finally {
      await ended()
    }

    await previousInstanceGone()
    await driver.newSession(launcher, ['--automation'])
    try {
      await aiPage()
      const note = await eventually(async () => {
        const text = dailyText()
        return text.includes(request) ? text : null
      }, 'the turn in the daily note', 90000)
      assert(note.includes(`**用户**：${request}`) && note.includes(`**Agent**：${answer}`), `daily note: ${note}`)
      assertEq(note.split(`**用户**：${request}`).length - 1, 1, 'the turn noted once')
    } finally {
      await ended()
      await previousInstanceGone()
      server.closeAllConnections()
      server.close()
    }
  })
}
