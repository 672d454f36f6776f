// The agent settings in the real window: a writing style and a model chosen, a memory fact added
// and deleted, the values still there after a reload, and the next turn against a scripted model
// service on 127.0.0.1 uses them.

import { chunk, startModelServer } from './fake_model_server.mjs'
import { reloadedPageSettled } from './page_settled.mjs'

const say = (text) => [chunk({ role: 'assistant', content: text }), chunk({}, 'stop', { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 })]

export async function agentPanelChecks({ test, driver, invoke, assert, assertEq, eventually }) {
  const js = (script, args = []) => driver.execute(script, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const typeInto = async (css, text) => driver.request('POST', driver.s(`/element/${elementId(await find(css))}/value`), { text })
  // Clicks the element with this text inside the container until the state checked is reached.
  const clickText = (container, selector, text, done, what) =>
    eventually(async () => js(`
      const el = Array.from(document.querySelectorAll(arguments[0] + ' ' + arguments[1])).find((e) => e.textContent.trim() === arguments[2])
      if (!el) return false
      if (!(${done})) el.click()
      return ${done}`, [container, selector, text]), what)
  const openSettings = async (category) => {
    await eventually(async () => {
      if (!(await js('return !!document.querySelector(\'[data-testid="agent-settings-dialog"]\')'))) await driver.clickWhenFree('.cq-sidebar__settings')
      return js('return !!document.querySelector(\'[data-testid="agent-settings-dialog"]\')')
    }, 'the settings dialog')
    await eventually(async () => js(`
      const button = document.querySelector('[data-settings-category="' + arguments[0] + '"]')
      if (!button) return false
      if (!button.classList.contains('is-active')) button.click()
      return !!document.querySelector('.cq-agent-settings main [data-category="' + arguments[0] + '"]')`, [category]), `the ${category} panel`)
  }
  const closeSettings = () =>
    eventually(async () => {
      await js('document.querySelector(".cq-agent-settings__close")?.click(); return true')
      return js('return !document.querySelector(\'[data-testid="agent-settings-dialog"]\')')
    }, 'the dialog closed')
  const reloadToAiPage = async () => {
    await js('window.__e2eOldPage = true; location.reload(); return true')
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    await eventually(async () => js('return !!document.querySelector(\'#app [data-view="agent"] .cq-composer\')'), 'the AI page', 90000)
  }
  const styleShown = `document.querySelector('[data-field="writingStyle"] .n-radio-button--checked')?.textContent.trim()`

  const model = await startModelServer([say('春风里的故事。')])
  try {
    await test('agent settings: a style, a model and a memory fact set in the panels', async () => {
      await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')
      const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-panels', enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
      const saved = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] })).then(() => done(true), (e) => done(String(e)))`,
        [providers],
      )
      assertEq(saved, true, 'provider settings saved')
      // An old record: the page upgrades it when it opens.
      await js(`localStorage.setItem('creation_agent_settings', JSON.stringify({ toolSettingsVersion: 18, writingStyle: 'wechat', searchToolNames: ['search_web'] }));
        localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash'); localStorage.setItem('cq_onboarding_completed', 'true'); return true`)
      await reloadToAiPage()
      const upgraded = await eventually(async () => {
        const r = JSON.parse(await js("return localStorage.getItem('creation_agent_settings')"))
        return r.toolSettingsVersion === 25 ? r : null
      }, 'the upgraded record')
      assertEq([upgraded.writingStyle, upgraded.searchToolNames.slice(0, 2)], ['conversational', ['search_web', 'schedule_hub_task']], 'upgrade')

      await openSettings('creation')
      await clickText('[data-field="writingStyle"]', '.n-radio-button', '故事化', `${styleShown} === '故事化'`, 'the style chosen')
      await eventually(async () => JSON.parse(await js("return localStorage.getItem('creation_agent_settings')")).writingStyle === 'storytelling', 'the style stored')

      await openSettings('model')
      // The menu can miss a click while the panel still moves in: it is opened again until the model is picked.
      await eventually(async () => {
        const picked = await js(`
          const option = Array.from(document.querySelectorAll('.n-base-select-option')).find((o) => o.textContent.includes('deepseek-v4-pro'))
          option?.click()
          return localStorage.getItem('creation_agent_selected_model') === 'deepseek-v4-pro'`)
        if (!picked) await driver.clickWhenFree('[data-field="model"] .n-base-selection').catch(() => {})
        return picked
      }, 'the model chosen')

      const fact = '读者喜欢短句'
      await openSettings('memory')
      await clickText('[data-category="memory"]', '.n-tabs-tab', '事实库', `!!document.querySelector('[data-field="new-fact"] input')?.offsetParent`, 'the facts tab')
      await typeInto('[data-field="new-fact"] input', fact)
      await driver.clickWhenFree('[data-action="add-fact"]')
      await eventually(async () => js('return Array.from(document.querySelectorAll(\'[data-role="fact-text"]\')).some((p) => p.textContent === arguments[0])', [fact]), 'the fact listed')
      const stored = await invoke('memory_search', { input: { query: fact, limit: 5 } })
      assert(stored.ok && stored.value.some((f) => f.fact === fact), `facts.db: ${JSON.stringify(stored)}`)
      assert((await invoke('memory_read_file', { name: 'facts.md' })).value.content.includes(fact), 'facts.md has the fact')

      await js(`Array.from(document.querySelectorAll('[data-fact]')).find((li) => li.querySelector('[data-role="fact-text"]').textContent === arguments[0])
        .querySelector('[data-action="delete-fact"]').click(); return true`, [fact])
      await eventually(async () => js('return document.querySelector(\'[data-testid="settings-confirm"]\')?.getAttribute("aria-label")'), 'the question').then((q) => assertEq(q, '删除这条记忆？', 'question'))
      await driver.clickWhenFree('[data-testid="settings-confirm"] [data-action="confirm"]')
      await eventually(async () => js('return !Array.from(document.querySelectorAll(\'[data-role="fact-text"]\')).some((p) => p.textContent === arguments[0])', [fact]), 'the fact gone')
      const after = await invoke('memory_search', { input: { query: fact, limit: 5 } })
      assertEq(after.ok && after.value.filter((f) => f.fact === fact).length, 0, 'deleted from facts.db')
      for (const name of ['facts.md', 'memory.md']) assert(!(await invoke('memory_read_file', { name })).value.content.includes(fact), `${name} without the fact`)
      await closeSettings()
    })

    await test('agent settings: the values survive a reload and shape the next turn', async () => {
      await reloadToAiPage()
      await openSettings('creation')
      assertEq(await eventually(async () => js(`return ${styleShown} ?? null`), 'the style shown'), '故事化', 'style after reload')
      await openSettings('model')
      const shown = await eventually(async () => js('return document.querySelector(\'[data-field="model"] .n-base-selection\')?.textContent.trim() || null'), 'the model shown')
      assert(shown.includes('deepseek-v4-pro'), `model shown: ${shown}`)
      await closeSettings()

      await driver.clickWhenFree('.cq-sidebar__new')
      await eventually(async () => js("return !document.querySelector('[data-view=\"agent\"] .cq-message')"), 'the new conversation')
      await typeInto('.cq-composer__input textarea', '写一句开场白')
      await eventually(async () => js("return document.querySelector('.cq-composer__input textarea').value === '写一句开场白'"), 'the request typed')
      const before = model.requests.length
      await driver.clickWhenFree('.cq-composer__send')
      await eventually(async () => js(`return Array.from(document.querySelectorAll('[data-view="agent"] .cq-message.is-user')).some((m) => m.textContent.includes('写一句开场白'))`), 'the request in the conversation')
      // The turn's own request, the one that carries the working-style settings: others (a plan,
      // a title, memory) may reach the model service around it.
      const isTurn = (r) => {
        const messages = r.body?.messages ?? []
        // The one with the whole settings block: other requests around the turn may carry parts of it.
        return JSON.stringify(messages).includes('写一句开场白') && messages.some((m) => m.role === 'system' && /【Agent 工作方式设置】\n- 默认交付物：.*\n- 默认表达风格：/.test(String(m.content)))
      }
      const request = (await eventually(async () => model.requests.slice(before).find(isTurn), 'the model request', 90000).catch(async (e) => {
        // What reached the model service and what the page shows, so that a miss can be told apart
        // from a turn that never started.
        const seen = model.requests.slice(before).map((r) => {
          const text = JSON.stringify(r.body?.messages ?? r.body ?? null)
          const at = text.indexOf('工作方式设置')
          return { model: r.body?.model, roles: (r.body?.messages ?? []).map((m) => `${m.role}:${typeof m.content}`), length: text.length, settings: at < 0 ? null : text.slice(at - 20, at + 160) }
        })
        const page = await js(`return JSON.stringify({
          composer: document.querySelector('.cq-composer__input textarea')?.value,
          messages: Array.from(document.querySelectorAll('[data-view="agent"] .cq-message')).map((m) => [m.className, m.dataset.status, m.textContent.trim().slice(0, 120)]),
          banner: Array.from(document.querySelectorAll('.n-message, .n-notification')).map((n) => n.textContent.trim()),
        })`).catch((err) => `(page not readable: ${err.message})`)
        throw new Error(`${e.message}; requests since the send: ${JSON.stringify(seen)}; page: ${page}`)
      })).body
      assertEq(request.model, 'deepseek-v4-pro', 'model of the turn')
      const system = JSON.stringify(request.messages.filter((m) => m.role === 'system'))
      assert(system.includes('默认表达风格：故事化表达'), `style line: ${/默认表达风格：[^\\]*/.exec(system)?.[0]}; stored: ${await js("return localStorage.getItem('creation_agent_settings')")}`)
      await eventually(async () => js('return Array.from(document.querySelectorAll(\'[data-view="agent"] .cq-message.is-assistant\')).some((m) => m.dataset.status === "ready")'), 'the answer', 90000)
    })
  } finally {
    // An open dialog is remembered for the next start: a failed step must not leave it to later windows.
    await closeSettings().catch(() => {})
    model.server.closeAllConnections()
    model.server.close()
    await js("localStorage.removeItem('creation_agent_settings'); localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash'); return true").catch(() => {})
  }
}
