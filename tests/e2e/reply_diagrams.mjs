// Diagrams in AI replies in the real window, against a scripted model service on 127.0.0.1: a
// reply holding a flowchart shows it drawn, with its zoom controls at its bottom right; 放大 makes it
// larger on screen, a drag pans it, 重置 brings it back to its box.

import fs from 'node:fs'
import path from 'node:path'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'
import { freshConversationOnProject } from './page_settled.mjs'

const FENCE = '```'
const REPLY = `流程如下：\n\n${FENCE}mermaid\nflowchart TD\n  A["开始"] --> B{"检查"}\n  B -->|通过| C["发布"]\n  B -->|打回| A\n${FENCE}\n\n以上。\n`

export async function replyDiagramChecks({ test, driver, assert, assertEq, eventually, home }) {
  const project = fs.mkdtempSync(path.join(home, 'reply-diagrams-'))
  const replies = []
  const model = { ...(await startModelServer(replies)), replies }
  const js = (script, args = []) => driver.execute(script, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const send = async (request) => {
    await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text: request })
    await driver.clickWhenFree('.cq-composer__send')
  }
  const diagram = `(() => { const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant'); return all[all.length - 1]?.querySelector('.cq-reply-diagram') ?? null })()`
  // The drawn svg's size on screen and its transform (scale, x and y moves), and where each control sits in the box.
  const shown = () => js(`const box = ${diagram}
    const svg = box?.querySelector(':scope > svg')
    if (!svg) return null
    const b = box.getBoundingClientRect()
    const r = svg.getBoundingClientRect()
    const m = new DOMMatrix(getComputedStyle(svg).transform)
    return { width: r.width, left: r.left, top: r.top, transform: [m.a, m.e, m.f], box: { right: b.right, bottom: b.bottom, left: b.left, top: b.top },
      controls: Array.from(box.querySelectorAll(':scope > .cq-reply-diagram__controls > button'), (c) => {
        const cr = c.getBoundingClientRect()
        return { title: c.title, right: cr.right, bottom: cr.bottom, left: cr.left, top: cr.top }
      }) }`)

  let ready = false
  let restore = null
  try {
    await test('reply diagrams: the AI page runs against the scripted model in a project of its own', async () => {
      await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')
      assertEq(await useFakeProvider(driver, model.origin, 'sk-e2e-diagrams'), true, 'provider settings saved')
      restore = await freshConversationOnProject(driver, eventually, project)
      ready = true
    })
    if (!ready) return

    await test('reply diagrams: a flowchart in a reply is drawn with 放大, 缩小 and 重置 at its bottom right; 放大 enlarges it', async () => {
      replies.push([chunk({ role: 'assistant', content: REPLY.slice(0, 30) }), chunk({ content: REPLY.slice(30) }), chunk({}, 'stop')])
      await send('画一张发布流程图')
      const first = await eventually(async () => {
        const s = await shown()
        return s?.controls.length && s.width > 0 ? s : null
      }, 'the drawn diagram with its controls', 60000)
      assertEq(first.controls.map((c) => c.title), ['放大', '缩小', '重置'], 'the controls')
      assertEq(first.transform, [1, 0, 0], 'drawn at its own size')
      // Inside the box, in its bottom right corner.
      const { box } = first
      const last = first.controls.at(-1)
      assert(first.controls.every((c) => c.left >= box.left && c.top >= box.top && c.right <= box.right && c.bottom <= box.bottom), `controls inside the box: ${JSON.stringify(first)}`)
      assert(box.right - last.right < 16 && box.bottom - last.bottom < 16, `controls at the bottom right: ${JSON.stringify(first)}`)
      assert(await js(`return ${diagram}.querySelector(':scope > svg').querySelectorAll('.node').length >= 3`), 'the nodes of the flowchart drawn')

      await driver.clickWhenFree('[data-view="agent"] .cq-reply-diagram__control[title="放大"]')
      const zoomed = await eventually(async () => {
        const s = await shown()
        return s && s.width > first.width * 1.2 ? s : null
      }, 'the diagram larger on screen')
      assertEq(zoomed.transform, [1.25, 0, 0], 'zoomed in one step')

      // A drag on the zoomed diagram moves it with the pointer.
      const x = Math.round((box.left + box.right) / 2 - 40)
      const y = Math.round((box.top + box.bottom) / 2 - 10)
      await driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: x + 30, y: y + 12, origin: 'viewport', duration: 100 }, { type: 'pointerUp', button: 0 },
      ] }])
      const panned = await eventually(async () => {
        const s = await shown()
        return s && s.transform[1] !== 0 ? s : null
      }, 'the diagram panned')
      assertEq(panned.transform, [1.25, 30, 12], 'panned with the drag')

      await driver.clickWhenFree('[data-view="agent"] .cq-reply-diagram__control[title="重置"]')
      const reset = await eventually(async () => {
        const s = await shown()
        return s && s.transform[0] === 1 ? s : null
      }, 'the diagram back to its size')
      assertEq(reset.transform, [1, 0, 0], 'reset')
      assert(Math.abs(reset.width - first.width) < 1 && Math.abs(reset.left - first.left) < 1, `back where it was drawn: ${JSON.stringify(reset)}`)
    })
  } finally {
    // The settings of the checks before come back for the checks after.
    await restore?.()
    model.server.closeAllConnections()
    model.server.close()
  }
}
