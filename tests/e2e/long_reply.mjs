// Long replies in the real window's AI page, against a scripted model service on 127.0.0.1: a
// reply of 20,000 pieces (about 40,000 characters of Markdown) sent as fast as the service can is
// shown whole, down to its last line on screen; a second long reply stopped with 停止 midway stops
// growing at once, and the composer takes the next request.

import fs from 'node:fs'
import path from 'node:path'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'
import { freshConversationOnProject } from './page_settled.mjs'

const FENCE = '```'
const LAST_LINE = '全文完：这是最后一行 The very last line.'

// Headings, paragraphs, lists, code and tables, in Chinese and English; section numbers to count.
function longMarkdown(sections, { code = true } = {}) {
  const parts = []
  for (let n = 1; n <= sections; n++) {
    parts.push(`## 第 ${n} 节 Section ${n}`)
    parts.push(`春天的风从山那边吹过来，带着泥土和青草的气味。The wind carries the smell of earth and grass, and section ${n} goes on a little longer so the paragraph wraps.`)
    parts.push(`- 第一项 item one of ${n}\n- 第二项 item two, **加粗** 与 \`代码\`\n  接着写的一行`)
    if (code) parts.push(`${FENCE}ts\nconst section = ${n}\nfunction twice(x: number) {\n  return x * 2 // 注释\n}\n${FENCE}`)
    parts.push(`| 列 | 值 | 说明 |\n|---|---:|---|\n| 甲 ${n} | ${n * 2} | 表格里的一行 |\n| 乙 | ${n * 3} | another row |`)
  }
  parts.push(LAST_LINE)
  return parts.join('\n\n') + '\n'
}

// The text in `count` pieces of nearly equal length, each a chunk of the stream.
function pieces(text, count) {
  const size = text.length / count
  const out = []
  for (let i = 0; i < count; i++) out.push(chunk({ ...(i ? {} : { role: 'assistant' }), content: text.slice(Math.round(i * size), Math.round((i + 1) * size)) }))
  return out
}

export async function longReplyChecks({ test, driver, assert, assertEq, eventually, home }) {
  const project = fs.mkdtempSync(path.join(home, 'long-reply-'))
  const replies = []
  const model = { ...(await startModelServer(replies)), replies }
  const js = (script, args = []) => driver.execute(script, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const send = async (request) => {
    await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text: request })
    await driver.clickWhenFree('.cq-composer__send')
  }
  const lastAssistant = `(() => { const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant'); return all[all.length - 1] ?? null })()`
  const state = () => js(`const m = ${lastAssistant}
    return m ? { status: m.dataset.status, text: m.querySelector('.cq-message-text')?.textContent ?? '' } : null`)

  let ready = false
  let restore = null
  try {
    await test('long reply: the AI page runs against the scripted model in a project of its own', async () => {
      await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')
      const saved = await useFakeProvider(driver, model.origin, 'sk-e2e-long')
      assertEq(saved, true, 'provider settings saved')
      restore = await freshConversationOnProject(driver, eventually, project)
      ready = true
    })
    if (!ready) return

    await test('long reply: a 20,000-piece reply sent at once is shown whole, its last line on screen', async () => {
      const sections = 106
      const reply = longMarkdown(sections)
      assert(reply.length > 38000, `reply of ${reply.length} characters`)
      replies.push([...pieces(reply, 20000), chunk({}, 'stop', { prompt_tokens: 40, completion_tokens: 20000, total_tokens: 20040 })])
      await send('写一篇很长的文章')
      // Generous for a loaded machine; a reply revealed at a fixed pace or rendered whole with
      // every piece takes minutes.
      const shown = await eventually(async () => js(`
        const m = ${lastAssistant}
        if (!m || m.dataset.status !== 'ready') return null
        const box = m.querySelector('.cq-message-text')
        const last = Array.from(box.querySelectorAll('p')).at(-1)
        if (!last || last.textContent !== arguments[0]) return null
        // On screen: inside the list and clear of the composer lying over its bottom.
        const list = document.querySelector('[data-view="agent"] .cq-conversation__list').getBoundingClientRect()
        const composer = document.querySelector('[data-view="agent"] .cq-prompt-group')?.getBoundingClientRect()
        const line = last.getBoundingClientRect()
        if (line.height === 0 || line.top < list.top || line.bottom > Math.min(list.bottom, composer?.top ?? Infinity)) return null
        return { headings: Array.from(box.querySelectorAll('h2'), (h) => h.textContent), tables: box.querySelectorAll('table').length,
          code: box.querySelectorAll('.cq-code').length, items: box.querySelectorAll('li').length }`, [LAST_LINE]), 'the whole reply, its last line on screen', 120000)
      assertEq(shown.headings.length, sections, 'every heading')
      assertEq([shown.headings[0], shown.headings.at(-1)], ['第 1 节 Section 1', `第 ${sections} 节 Section ${sections}`], 'first and last heading')
      assertEq([shown.tables, shown.code, shown.items], [sections, sections, 2 * sections], 'tables, code blocks with their bar, list items')
    })

    await test('long reply: 停止 midway stops a long reply at once, and the composer takes the next request', async () => {
      // Without code or formulas: the finished render shows the same text as the streaming one.
      const reply = longMarkdown(100, { code: false })
      const stream = []
      for (const [i, piece] of pieces(reply, 20000).entries()) stream.push(piece, ...(i % 20 === 19 ? [10] : []))
      replies.push([...stream, chunk({}, 'stop')])
      await send('再写一篇很长的文章')
      await eventually(async () => (await state())?.text.includes('第 5 节'), 'the reply under way', 60000)
      // What is shown at the press, read in the same task as the press itself.
      const pressed = await js(`const m = ${lastAssistant}
        const text = m.querySelector('.cq-message-text').textContent
        document.querySelector('.cq-composer__stop').click()
        return text`)
      assert(!pressed.includes(LAST_LINE), 'stopped before the end')
      const stopped = await eventually(async () => {
        const s = await state()
        return s && s.status !== 'thinking' && (await js('return !!document.querySelector(".cq-composer__send")')) ? s : null
      }, 'the stopped turn', 60000)
      assertEq(stopped.text, pressed, 'the text shown at the press stays')
      // Some frames later (the reveal runs on timers much shorter than these), nothing more came.
      const later = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        let frames = 30
        const next = () => (--frames ? requestAnimationFrame(next) : setTimeout(() => { const m = ${lastAssistant}; done(m.querySelector('.cq-message-text').textContent) }, 0))
        requestAnimationFrame(next)`)
      assertEq(later, pressed, 'the text does not grow after the press')
      replies.push([chunk({ role: 'assistant', content: '好的，短一点。' }), chunk({}, 'stop')])
      await send('写短一点')
      await eventually(async () => {
        const s = await state()
        return s && s.status === 'ready' && s.text.trim() === '好的，短一点。'
      }, 'the next answer', 60000)
    })
  } finally {
    // The settings of the checks before come back for the checks after.
    await restore?.()
    model.server.closeAllConnections()
    model.server.close()
  }
}
