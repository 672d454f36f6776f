// End-to-end checks of the day book in a window of its own: a to-do added in the sidebar's
// calendar counts on the badge, goes to the system's Reminders, is finished and is still there
// after a reload; a journal entry is written and found again.

import { reloadToEditor } from './page_settled.mjs'

export async function daybookChecks({ test, driver, binary, assert, assertEq, eventually }) {
  const js = (script, args) => driver.execute(script, args)
  const jsAsync = (body, args = []) =>
    driver.executeAsync(`const done = arguments[arguments.length - 1]; Promise.resolve().then(async () => { ${body} }).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const typeInto = async (css, text) => driver.request('POST', driver.s(`/element/${elementId(await find(css))}/value`), { text })
  const text = (css) => js('const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null', [css])
  const today = () => js(`const d = new Date(); const pad = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate())`)
  // The day's reminders in the system's calendar store, through the core.
  const reminders = async () => {
    const r = await jsAsync(`const d = new Date(); const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
      const items = await window.__CALDORA_IPC__.invoke('mac_calendar_events', { startTs: start, endTs: start + 86400000 })
      return items.filter((i) => i.kind === 'reminder').map((i) => [i.title, i.completed])`)
    if (!r.ok) throw new Error(r.e)
    return r.v
  }
  // Opens the calendar (a click may be lost while the page settles) and then a button in it.
  async function fromCalendar(button, shows) {
    await eventually(async () => {
      if (!(await js('return !!document.querySelector(\'[data-testid="calendar-flyout"]\')'))) await driver.clickWhenFree('[data-testid="sidebar-calendar"]')
      return js('return !!document.querySelector(\'[data-testid="calendar-flyout"]\')')
    }, 'the calendar')
    await eventually(async () => {
      if (await js('return !!document.querySelector(arguments[0])', [shows])) return true
      await driver.clickWhenFree(`[data-testid="${button}"]`)
      return js('return !!document.querySelector(arguments[0])', [shows])
    }, `${button} to open`)
  }
  const badge = () => text('[data-testid="calendar-badge"]')

  let started = false
  let date = ''
  const todoA = `Outline e2e ${process.pid}`
  const todoB = `Proofread e2e ${process.pid}`
  const idea = `Idea e2e ${process.pid}: ship it on Friday`

  await test('daybook: a to-do counts on the badge, goes to Reminders and is finished', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    await reloadToEditor(
      driver,
      eventually,
      "localStorage.setItem('cq_onboarding_completed', 'true'); for (const k of ['MD__dailyTodos', 'MD__dailyJournals', 'MD__mac_reminder_mappings', 'MD__mac_calendar_sync_enabled']) localStorage.removeItem(k);",
    )
    date = await today()
    assertEq(await badge(), null, 'no badge without to-dos')
    await fromCalendar('calendar-sync', '[data-testid="calendar-flyout"]')
    // The first sync asks for access to the system's calendar; the sync setting follows the answer.
    await driver.clickWhenFree('[data-testid="calendar-sync"]')
    await eventually(async () => (await js("return localStorage.getItem('MD__mac_calendar_sync_enabled')")) === 'true', 'the calendar sync turned on')

    const panel = `[data-testid="todo-panel-${date}"]`
    await fromCalendar('calendar-open-todos', panel)
    await typeInto(`${panel} [data-testid="todo-input"]`, todoA)
    await driver.clickWhenFree(`${panel} [data-testid="todo-add"]`)
    await eventually(async () => (await badge()) === '1', 'the badge counting the to-do')
    await eventually(async () => JSON.stringify(await reminders()) === JSON.stringify([[todoA, false]]), 'the reminder of the to-do')
    await eventually(async () => (await text(`${panel} [data-testid="todo-item"]`))?.includes('更新提醒'), 'the to-do shown as mirrored')

    await driver.clickWhenFree(`${panel} [data-testid="todo-toggle"]`)
    await eventually(async () => (await badge()) === null, 'the badge gone once the to-do is finished')
    await eventually(async () => JSON.stringify(await reminders()) === JSON.stringify([[todoA, true]]), 'the reminder finished too')
    await typeInto(`${panel} [data-testid="todo-input"]`, todoB)
    await driver.clickWhenFree(`${panel} [data-testid="todo-add"]`)
    await eventually(async () => (await badge()) === '1', 'the badge counting the second to-do')
  })
  if (!started) return

  await test('daybook: the to-dos are kept across a reload', async () => {
    await reloadToEditor(driver, eventually)
    await eventually(async () => (await badge()) === '1', 'the badge after the reload')
    const panel = `[data-testid="todo-panel-${date}"]`
    await fromCalendar('calendar-open-todos', panel)
    const items = await js(
      'return [...document.querySelectorAll(arguments[0])].map((li) => [li.querySelector(\'[data-testid="todo-text"]\').textContent, li.querySelector(\'[data-testid="todo-toggle"]\').checked])',
      [`${panel} [data-testid="todo-item"]`],
    )
    assertEq(items, [[todoB, false], [todoA, true]], 'the to-dos, newest first')
  })

  await test('daybook: a journal entry is written and found again after a reload', async () => {
    await fromCalendar('calendar-open-journal', '[data-testid="journal-window"]')
    assertEq(await text('[data-testid="journal-date"]'), date, 'the journal of the selected day')
    await typeInto('[data-testid="journal-input"]', idea)
    await driver.clickWhenFree('[data-testid="journal-add"]')
    await eventually(async () => (await text('[data-testid="journal-count"]')) === '1', 'the entry counted')
    assertEq(await js('return document.querySelector(\'[data-testid="journal-input"]\').value'), '', 'the writing area emptied')

    await reloadToEditor(driver, eventually)
    await fromCalendar('calendar-open-journal', '[data-testid="journal-window"]')
    await eventually(async () => (await text('[data-testid="journal-point"]'))?.includes(idea.slice(0, 28)), 'the entry on the timeline')
    assertEq(await text('[data-testid="journal-text"]'), idea, 'the newest entry selected and shown')
    const stored = await js("return JSON.parse(localStorage.getItem('MD__dailyJournals'))[arguments[0]].map((m) => [m.role, m.content])", [date])
    assertEq(stored, [['user', idea]], 'the stored journal of the day')
    assert(await js('return !!document.querySelector(\'[data-testid="journal-reflect"]\')'), 'the reflection offered')
  })

  await driver.deleteSession()
}
