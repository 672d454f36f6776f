// The AI page in the real window: the application opens on it, a conversation runs against a
// scripted model service on 127.0.0.1 with a tool call confirmed in the page, a turn is cancelled
// and retried, and a deliverable the agent saves goes into the open project and to the editor.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { answeredPlanner, answeredPreflight, answeredProactive, corsHeaders } from './fake_model_server.mjs'
import { reloadedPageSettled } from './page_settled.mjs'
import { bodyText } from './request_body.mjs'

// Each request takes the next reply: a list of stream chunks, { first, rest } with a promise of the
// rest, or 'hold' to keep the stream open until the client goes away.
function startModelServer() {
  const replies = []
  const requests = []
  const server = http.createServer(async (req, res) => {
    const cors = corsHeaders(req)
    if (answeredPreflight(req, res, cors)) return
    const body = await bodyText(req)
    const parsed = JSON.parse(body || 'null')
    if (answeredProactive(parsed, res, cors)) return
    if (answeredPlanner(parsed, res, cors)) return
    requests.push(parsed)
    const reply = replies.shift()
    if (!reply) {
      res.writeHead(500, { 'content-type': 'application/json', ...cors }).end('{"error":{"message":"no reply left"}}')
      return
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', ...cors })
    if (reply === 'hold') return
    // { first, rest }: the first chunks at once, the rest when the test hands them over.
    for (const piece of reply.first ?? reply) res.write(`data: ${JSON.stringify(piece)}\n\n`)
    for (const piece of reply.rest ? await reply.rest : []) res.write(`data: ${JSON.stringify(piece)}\n\n`)
    res.end('data: [DONE]\n\n')
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, replies, requests, origin: `http://127.0.0.1:${server.address().port}` })))
}

const chunk = (delta, finish = null) => ({
  id: 'c', object: 'chat.completion.chunk', created: 1, model: 'deepseek-v4-flash',
  choices: [{ index: 0, delta, finish_reason: finish }], ...(finish ? { usage: { prompt_tokens: 40, completion_tokens: 10, total_tokens: 50 } } : {}),
})
const text = (t) => [chunk({ role: 'assistant', content: t }), chunk({}, 'stop')]
const toolCall = (id, name, args, before) => [
  ...(before ? [chunk({ role: 'assistant', content: before })] : []),
  chunk({ tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }),
  chunk({}, 'tool_calls'),
]

export async function aiPageChecks({ test, driver, assert, assertEq, eventually, home }) {
  const project = fs.mkdtempSync(path.join(home, 'ai-page-project-'))
  const model = await startModelServer()
  const js = (script, args = []) => driver.execute(script, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const lastAssistant = () => js(`
    const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')
    const m = all[all.length - 1]
    return m ? { id: m.dataset.messageId, status: m.dataset.status, text: m.querySelector('.cq-message-text')?.textContent?.trim() ?? '',
      tools: Array.from(m.querySelectorAll('.cq-tool')).map((t) => t.dataset.tool + ':' + t.dataset.state) } : null`)
  const send = async (request) => {
    await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text: request })
    await driver.clickWhenFree('.cq-composer__send')
  }
  // Writing files and saving deliverables are tools of the deep run mode; the user switches to it
  // in the composer.
  const deepRunMode = async () => {
    if (await js('return !!document.querySelector(\'.cq-composer [title="运行模式：深度"]\')')) return
    await driver.clickWhenFree('.cq-composer [title="运行模式：快速"]')
    await eventually(async () => js(`
      const option = Array.from(document.querySelectorAll('.n-base-select-option')).find((o) => o.querySelector('.cq-composer__option span')?.textContent === '深度')
      option?.click()
      return !!document.querySelector('.cq-composer [title="运行模式：深度"]')`), 'the deep run mode')
    assertEq(JSON.parse(await js("return localStorage.getItem('creation_agent_settings')")).runMode, 'deep', 'run mode stored')
  }
  const body = `# 春天的风筝\n\n${'风筝在春天的风里越飞越高。'.repeat(20)}\n`

  try {
    let ready = false
    await test('the application opens on the AI page', async () => {
      await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the started page')
      const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-page', enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
      const saved = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] }))
           .then(() => done(true), (e) => done(String(e)))`,
        [providers],
      )
      assertEq(saved, true, 'provider settings saved')
      await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);
        localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash');
        localStorage.removeItem('cq:ai-creation-agent:sessions'); localStorage.removeItem('caldora_artifact_registry_v1');
        window.__e2eOldPage = true; location.reload(); return true`, [project])
      // A writer who clicks 思考 as soon as the page shows: the menu's code may still be loading,
      // and the menu opens once it is there.
      await eventually(async () => js(`if (window.__e2eOldPage) return false
        const b = document.querySelector('#app [data-view="agent"] .cq-composer [title="思考控制"]')
        if (!b) return false
        b.click()
        return true`).catch(() => false), 'the thinking button of the new page', 90000, 10)
      await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
      const thinkingMenu = `return Array.from(document.querySelectorAll('.n-base-select-option')).some((o) => o.textContent.trim() === '关闭思考模式')`
      await eventually(async () => js(thinkingMenu), 'the thinking menu opened by the early click')
      await js(`document.querySelector('.cq-composer [title="思考控制"]').click(); return true`)
      await eventually(async () => !(await js(thinkingMenu)), 'the thinking menu closed again')
      const view = await eventually(async () => js(`return document.querySelector('#app [data-view="agent"] .cq-composer') ? document.querySelector('#app [data-view]').dataset.view : null`), 'the AI page', 90000)
      assertEq(view, 'agent', 'first view')
      // Its text is in the system's sans-serif face: named faces a Linux desktop lacks cost the
      // first frame a lookup each.
      assertEq(await js(`return [document.body, document.querySelector('#app [data-view="agent"] .cq-composer textarea'), document.querySelector('#app [data-view="agent"] .n-button')]
        .map((e) => e && getComputedStyle(e).fontFamily)`), ['sans-serif', 'sans-serif', 'sans-serif'], 'the faces of the page, the composer and a button')
      // The editor's face is the writer's stack without the faces this machine lacks.
      const editorFace = await eventually(async () => {
        const face = await js(`return getComputedStyle(document.documentElement).getPropertyValue('--cq-editor-font-family').trim()`)
        return face && !face.includes('PingFang SC') ? face : null
      }, 'the editor face without the missing faces')
      assertEq(['BlinkMacSystemFont', 'Helvetica Neue', 'Microsoft YaHei'].filter((f) => editorFace.includes(f)), [], `faces this machine lacks in ${editorFace}`)
      assertEq(editorFace.endsWith('sans-serif'), true, `the generic face kept in ${editorFace}`)
      const codeFace = await eventually(async () => js(`return getComputedStyle(document.documentElement).getPropertyValue('--cq-code-font-family').trim() || null`), 'the code face')
      assertEq(['Menlo', 'Monaco', 'SF Mono', 'Cascadia Code'].filter((f) => codeFace.includes(f)), [], `faces this machine lacks in ${codeFace}`)
      assertEq(codeFace.endsWith('monospace'), true, `the generic face kept in ${codeFace}`)
      assertEq(await js('return !!document.querySelector(\'[data-view="editor"]\')'), false, 'no editor in front')
      // The last project is open again (its name shows once a conversation is empty).
      await driver.clickWhenFree('.cq-sidebar__new')
      await eventually(async () => js('return document.querySelector(".cq-workspace-status")?.textContent.includes(arguments[0])', [path.basename(project)]), 'the project named')
      ready = true
    })
    if (!ready) return

    await test('the composer grows with its text from two lines to ten, then scrolls, and shrinks back', async () => {
      // As a paste or typing sets it: the field's value, then its input event.
      const fill = (value) => js(`const a = document.querySelector('.cq-composer__input textarea')
        a.value = arguments[0]; a.dispatchEvent(new Event('input', { bubbles: true }))
        return new Promise((done) => requestAnimationFrame(() => done({ height: a.offsetHeight, scrolls: a.scrollHeight > a.clientHeight, line: parseFloat(getComputedStyle(a).lineHeight) })))`, [value])
      const lines = (n) => Array.from({ length: n }, (_, i) => `第 ${i + 1} 行`).join('\n')
      try {
        const empty = await fill('')
        const five = await fill(lines(5))
        const ten = await fill(lines(10))
        const thirty = await fill(lines(30))
        // Lines are laid out on whole pixels, so heights are taken to within half a line.
        const near = (a, b) => Math.abs(a - b) < empty.line / 2
        assert(empty.line > 0 && Math.abs(empty.height - 2 * empty.line) < empty.line, `two lines when empty: ${JSON.stringify(empty)}`)
        assert(near(five.height, empty.height + 3 * empty.line), `five lines: ${JSON.stringify([empty, five])}`)
        assert(!ten.scrolls && near(ten.height, empty.height + 8 * empty.line), `ten lines, no scrolling: ${JSON.stringify([empty, ten])}`)
        assert(thirty.scrolls && near(thirty.height, ten.height), `thirty lines scroll in the height of ten: ${JSON.stringify([ten, thirty])}`)
        assertEq((await fill('')).height, empty.height, 'back to two lines')
      } finally {
        await fill('')
      }
    })

    await test('a conversation calls a tool after the confirmation in the page and shows the answer', async () => {
      const content = '# 大纲\n\n1. 开头\n2. 结尾\n'
      await deepRunMode()
      model.replies.push(toolCall('call_1', 'write_workspace_file', { path: 'outline.md', content }, '我先写文件。'), text('已写入 outline.md，共两节。'))
      await send('把大纲写进 outline.md')
      const tool = await eventually(async () => js('return document.querySelector(\'[data-testid="approval"] .cq-approval__tool\')?.textContent ?? null'), 'the confirmation banner')
      assertEq(tool, 'write_workspace_file', 'tool asked for')
      assertEq(await js('return document.querySelector(\'[data-testid="approval"] .cq-approval__title\').textContent'), '允许 Caldora 执行本次操作', 'banner title')
      assert(!fs.existsSync(path.join(project, 'outline.md')), 'nothing written before the answer')
      await driver.clickWhenFree('.cq-approval__allow')
      const done = await eventually(async () => {
        const m = await lastAssistant()
        return m && m.status === 'ready' && m.text.includes('共两节') ? m : null
      }, 'the answer', 90000)
      assertEq(done.text.replace(/\s+/g, ''), '我先写文件。已写入outline.md，共两节。', 'answer shown')
      assertEq(done.tools, ['write_workspace_file:output-available'], 'tool card')
      assertEq(fs.readFileSync(path.join(project, 'outline.md'), 'utf8'), content, 'file on disk')
      assertEq(await js('return !!document.querySelector(\'[data-testid="approval"]\')'), false, 'banner gone')
      const title = await js('return document.querySelector(".cq-session.is-active .cq-session__title")?.textContent')
      assertEq(title, '把大纲写进 outline.md', 'session title in the sidebar')
      assertEq(model.requests.at(-1).messages.find((m) => m.role === 'tool')?.tool_call_id, 'call_1', 'tool result returned')
    })

    await test('a running turn is cancelled with 停止 and runs again with 重试', async () => {
      model.replies.push('hold')
      const before = model.requests.length
      await send('写一段开场白')
      await eventually(async () => model.requests.length > before, 'the held request')
      await driver.clickWhenFree('.cq-composer__stop')
      const cancelled = await eventually(async () => {
        const m = await lastAssistant()
        return m && m.status === 'ready' ? m : null
      }, 'the cancelled turn')
      assertEq(cancelled.text, '已取消本次创作。', 'cancelled text')
      assertEq(await js('return document.querySelector(".cq-session.is-active .cq-session__meta").textContent.startsWith("已取消")'), true, 'session status')

      model.replies.push(text('春风拂面，故事开始。'))
      await driver.clickWhenFree(`[data-message-id="${cancelled.id}"] .cq-retry`)
      const retried = await eventually(async () => {
        const m = await lastAssistant()
        return m && m.status === 'ready' && m.text !== '已取消本次创作。' ? m : null
      }, 'the retried answer', 90000)
      assertEq([retried.id, retried.text], [cancelled.id, '春风拂面，故事开始。'], 'same message, new answer')
      assertEq(model.requests.at(-1).messages.at(-1), { role: 'user', content: '写一段开场白' }, 'the same request again')
    })

    await test('conversation: a reply streaming on while the writer scrolled up leaves the list in place; 回到底部 follows it again; a conversation switched to opens on its end', async () => {
      const list = `document.querySelector('[data-view="agent"] .cq-conversation__list')`
      const atEnd = `const l = ${list}; return l.scrollHeight - l.scrollTop - l.clientHeight < 2`
      const paragraphs = (from, n) => Array.from({ length: n }, (_, i) => `第 ${from + i} 段：风从山那边吹过来。`).join('\n\n')
      let release
      model.replies.push({
        first: [chunk({ role: 'assistant', content: `${paragraphs(1, 30)}\n\n` })],
        rest: new Promise((resolve) => { release = resolve }),
      })
      await send('写三十段风')
      try {
        await eventually(async () => (await lastAssistant())?.text.includes('第 30 段') && js(atEnd), 'the first part shown, the list at its end')
        await js(`const l = ${list}; l.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true })); l.scrollTop = 0; return true`)
        await eventually(async () => js('return !!document.querySelector(".cq-conversation__to-bottom")'), '回到底部 shown')
        release([chunk({ content: paragraphs(31, 30) }), chunk({}, 'stop')])
        await eventually(async () => {
          const m = await lastAssistant()
          return m.status === 'ready' && m.text.includes('第 60 段')
        }, 'the whole reply', 90000)
        assertEq(await js(`return ${list}.scrollTop`), 0, 'the list where the writer left it')
      } finally {
        // A reply still held would keep the turn running into the next check.
        release([chunk({}, 'stop')])
      }
      await driver.clickWhenFree('.cq-conversation__to-bottom')
      await eventually(async () => js(`${atEnd} && !document.querySelector('.cq-conversation__to-bottom')`), 'the list back at its end')

      // Away to a new conversation and back: the long one opens on its end again.
      await js(`const l = ${list}; l.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true })); l.scrollTop = 0; return true`)
      await driver.clickWhenFree('.cq-sidebar__new')
      await eventually(async () => js(`return !document.querySelector('[data-view="agent"] .cq-message')`), 'the new conversation')
      await js(`Array.from(document.querySelectorAll('.cq-session')).find((s) => s.querySelector('.cq-session__title')?.textContent === '把大纲写进 outline.md')
        ?.setAttribute('data-e2e-long', ''); return true`)
      await driver.clickWhenFree('.cq-session[data-e2e-long]')
      await eventually(async () => js(`return !!document.querySelector('[data-view="agent"] .cq-message') && (() => { ${atEnd} })()`), 'the long conversation open on its end')
    })

    await test('a conversation renamed from its menu shows and keeps the new title; Escape gives a rename up', async () => {
      const rename = async () => {
        await driver.clickWhenFree('.cq-session.is-active .cq-session__menu')
        await eventually(async () => js(`
          const item = Array.from(document.querySelectorAll('.n-dropdown-option')).find((o) => o.textContent.trim() === '重命名')
          if (!item) return false
          item.querySelector('.n-dropdown-option-body')?.click() ?? item.click()
          return true`), 'the menu item 重命名')
        // The field opens focused, holding the title.
        return eventually(async () => js(`const i = document.querySelector('.cq-session.is-active input')
          return i && document.activeElement === i ? i.value : null`), 'the rename field focused')
      }
      const keys = (text) => driver.actions([{ type: 'key', id: 'keyboard', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }])
      const title = () => js(`return document.querySelector('.cq-session.is-active .cq-session__title')?.textContent ?? null`)
      const stored = () => js(`return JSON.parse(localStorage.getItem('cq:ai-creation-agent:sessions')).find((s) => s.title === arguments[0])?.title ?? null`, [before])
      const before = await title()
      assertEq(await rename(), before, 'the field holds the title')
      await keys('\uE003'.repeat(before.length) + '大纲的对话\uE00C')
      await eventually(async () => (await title()) === before, 'the title kept after Escape')
      assertEq(await stored(), before, 'stored title after Escape')
      await rename()
      await keys('\uE003'.repeat(before.length) + '大纲的对话\uE007')
      await eventually(async () => (await title()) === '大纲的对话', 'the new title in the sidebar')
      assertEq(await js(`return JSON.parse(localStorage.getItem('cq:ai-creation-agent:sessions')).some((s) => s.title === '大纲的对话')`), true, 'the new title stored')
    })

    await test('a deliverable the agent saves is versioned, saved into the project and opened in the editor', async () => {
      await deepRunMode()
      model.replies.push(toolCall('call_a', 'save_artifact', { title: '春天的风筝', content: body }, '我把文章保存为交付物。'), text('已保存。'))
      await send('写一篇春天风筝的文章')
      const card = await eventually(async () => js(`
        const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')
        const card = all[all.length - 1]?.querySelector('.cq-artifact-card')
        return card ? { name: card.querySelector('.cq-artifact-card__name').textContent, line: card.querySelector('.cq-artifact-card__line').textContent } : null`), 'the deliverable card', 90000)
      assertEq(card.name, '春天的风筝.md', 'deliverable name')
      assert(card.line.startsWith('草稿 · V0 · Markdown · '), `card line: ${card.line}`)
      // The list follows the reply down to its card, which stays clear of the composer lying over
      // the bottom of the list.
      await eventually(async () => js(`
        const list = document.querySelector('[data-view="agent"] .cq-conversation__list')
        const all = list.querySelectorAll('.cq-message.is-assistant')
        const card = all[all.length - 1].querySelector('.cq-artifact-card').getBoundingClientRect()
        const composer = document.querySelector('[data-view="agent"] .cq-prompt-group').getBoundingClientRect()
        const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 2
        return atEnd && card.bottom <= composer.top`), 'the card above the composer at the end of the list')
      await driver.clickWhenFree('.cq-message.is-assistant:last-of-type .cq-artifact-card')
      const title = await eventually(async () => js('return document.querySelector(".cq-artifact-panel__title")?.textContent ?? null'), 'the deliverable panel')
      assertEq(title, '春天的风筝.md', 'panel title')
      await driver.clickWhenFree('.cq-artifact-panel__more')
      await eventually(async () => js(`
        const item = Array.from(document.querySelectorAll('.n-dropdown-option')).find((o) => o.textContent.trim() === '编辑器中打开')
        if (!item) return false
        item.querySelector('.n-dropdown-option-body')?.click() ?? item.click()
        return true`), 'the menu item')
      const folder = path.join(project, '.caldor', 'artifacts')
      const file = await eventually(async () => {
        const found = fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => /^春天的风筝-[0-9a-z]{8}\.md$/.test(f)) : []
        return found.length ? path.join(folder, found[0]) : null
      }, 'the saved file')
      assertEq(fs.readFileSync(file, 'utf8'), body.trimEnd(), 'saved content (the tool trims it)')
      const shown = await eventually(async () => js('return document.querySelector(\'[data-view="editor"] .cm-content\')?.textContent ?? null'), 'the editor', 90000)
      assert(shown.includes('春天的风筝'), `editor text: ${shown.slice(0, 80)}`)
      const records = await js(`return Object.values(JSON.parse(localStorage.getItem('caldora_artifact_registry_v1')).records).map((r) => [r.fileName, r.version, r.savedPath])`)
      assertEq(records, [['春天的风筝.md', 0, file]], 'registry')
    })
  } finally {
    model.server.closeAllConnections()
    model.server.close()
  }
}
