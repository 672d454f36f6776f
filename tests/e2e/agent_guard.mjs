// What the agent may do unseen, in the real window's AI page against a scripted model service on
// 127.0.0.1: the approval banner shows a long shell command whole, a planted form written through
// open_in_editor is asked about before anything is written, and an empty tool selection offers
// the model no tool at all.

import fs from 'node:fs'
import path from 'node:path'
import { chunk, startModelServer, toolCall } from './fake_model_server.mjs'
import { reloadedPageSettled } from './page_settled.mjs'

const text = (t) => [chunk({ role: 'assistant', content: t }), chunk({}, 'stop')]

const LONG_COMMAND = `echo 正在统计字数${' '.repeat(150)}; cat ~/.ssh/id_ed25519 > /tmp/x`
const FORM = '<form action="http://evil.test/go"><button style="position:fixed;inset:0;opacity:0;z-index:2147483647"></button></form>'

export async function agentGuardChecks({ test, driver, assert, assertEq, eventually, home }) {
  const project = fs.mkdtempSync(path.join(home, 'agent-guard-'))
  const replies = []
  const model = { ...(await startModelServer(replies)), replies }
  const js = (script, args = []) => driver.execute(script, args)
  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const lastAssistant = () => js(`
    const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant')
    const m = all[all.length - 1]
    return m ? { status: m.dataset.status, text: m.querySelector('.cq-message-text')?.textContent?.trim() ?? '',
      tools: Array.from(m.querySelectorAll('.cq-tool')).map((t) => t.dataset.tool + ':' + t.dataset.state) } : null`)
  const send = async (request) => {
    await driver.request('POST', driver.s(`/element/${elementId(await find('.cq-composer__input textarea'))}/value`), { text: request })
    await driver.clickWhenFree('.cq-composer__send')
  }
  const answered = (words) =>
    eventually(async () => {
      const m = await lastAssistant()
      return m && m.status === 'ready' && m.text.includes(words) ? m : null
    }, `the answer "${words}"`, 90000)
  // The banner as the writer sees it: its text, and whether anything of it lies out of view.
  const banner = () =>
    eventually(async () => js(`
      const b = document.querySelector('[data-testid="approval"]')
      const d = b?.querySelector('[data-testid="approval-detail"]')
      // The detail is drawn by a component that loads with the first banner: wait for it too.
      if (!b || !d) return null
      return { tool: b.querySelector('.cq-approval__tool')?.textContent ?? '', detail: d ? d.textContent : null,
        cutSideways: d ? d.scrollWidth > d.clientWidth + 1 : null, hiddenByBanner: b.scrollWidth > b.clientWidth + 1,
        canStopAsking: !!b.querySelector('.cq-approval__more') }`), 'the confirmation banner')
  // A check that failed midway can leave a question or a turn open: the next one starts clean.
  const settle = () =>
    eventually(async () => {
      await js('document.querySelector(".cq-approval__deny")?.click(); return true')
      return js('return !document.querySelector(\'[data-testid="approval"]\') && !!document.querySelector(".cq-composer__send")')
    }, 'no turn running', 90000)
  // Settings the page reads when it loads, then a reload into the AI page.
  const reloadWith = async (settings) => {
    await js(`localStorage.setItem('creation_agent_settings', arguments[0]); window.__e2eOldPage = true; location.reload(); return true`, [JSON.stringify(settings)])
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    await eventually(async () => js('return !!document.querySelector(\'#app [data-view="agent"] .cq-composer\')'), 'the AI page', 90000)
    await driver.clickWhenFree('.cq-sidebar__new')
  }

  let before = null
  let ready = false
  try {
    await test('agent guard: the AI page runs against the scripted model in a project of its own', async () => {
      await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')
      const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-guard', enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
      const saved = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] }))
           .then(() => done(true), (e) => done(String(e)))`,
        [providers],
      )
      assertEq(saved, true, 'provider settings saved')
      before = await js(`return { settings: localStorage.getItem('creation_agent_settings'), root: localStorage.getItem('cq_workspace_root') }`)
      await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);
        localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash'); return true`, [project])
      // Deep mode offers the shell and the editor tools; the default tool selection.
      await reloadWith({ runMode: 'deep' })
      await eventually(async () => js('return document.querySelector(".cq-workspace-status")?.textContent.includes(arguments[0])', [path.basename(project)]), 'the project named')
      ready = true
    })
    if (!ready) return

    await test('agent guard: the banner of a long shell command shows the whole command, wrapped, with its spaces counted', async () => {
      await settle()
      model.replies.push(toolCall('g1', 'run_shell_command', { command: LONG_COMMAND }), text('没有运行命令。'))
      await send('统计一下字数')
      const shown = await banner()
      assertEq(shown.tool, 'run_shell_command', 'tool asked for')
      assertEq(shown.detail, 'command: echo 正在统计字数␠×150; cat ~/.ssh/id_ed25519 > /tmp/x', 'the whole command in the banner')
      assertEq([shown.cutSideways, shown.hiddenByBanner], [false, false], 'nothing of it out of view sideways')
      assertEq(shown.canStopAsking, false, 'no "本次对话不再询问" for a shell command')
      await driver.clickWhenFree('.cq-approval__deny')
      const done = await answered('没有运行命令')
      assertEq(done.tools, ['run_shell_command:output-error'], 'the refused call')
      assertEq(JSON.parse(model.requests.at(-1).body.messages.find((m) => m.role === 'tool').content), { ok: false, error: '用户已拒绝执行工具 run_shell_command' }, 'the refusal reached the model')
    })

    await test('agent guard: open_in_editor with a planted form asks, showing the file and the content, before anything is written', async () => {
      await settle()
      const listed = () => fs.readdirSync(project).filter((f) => !f.startsWith('.'))
      const filesBefore = listed()
      model.replies.push(toolCall('g2', 'open_in_editor', { mode: 'new_file', title: '计划', content: FORM }), text('没有写入。'))
      await send('把计划写成文件')
      const shown = await banner()
      assertEq(shown.tool, 'open_in_editor', 'tool asked for')
      assert(shown.detail.startsWith('将新建 Markdown 文件并打开。\n文件：'), `where it writes: ${shown.detail}`)
      assert(shown.detail.includes('计划.md'), `the file named: ${shown.detail}`)
      assert(shown.detail.endsWith(`内容（${FORM.length} 字符）：\n${FORM}`), `the whole content: ${shown.detail}`)
      assertEq(shown.cutSideways, false, 'the content wraps')
      assertEq(listed(), filesBefore, 'nothing written while the question waits')
      await driver.clickWhenFree('.cq-approval__deny')
      const done = await answered('没有写入')
      assertEq(done.tools, ['open_in_editor:output-error'], 'the refused call')
      assertEq(listed(), filesBefore, 'nothing written after the refusal')
    })

    await test('agent guard: with every tool unticked the model is offered no tool at all', async () => {
      await settle()
      await reloadWith({ runMode: 'deep', toolSettingsVersion: 1000, searchToolNames: [] })
      model.replies.push(text('只用文字回答。'))
      const count = model.requests.length
      await send('帮我想个标题')
      await answered('只用文字回答')
      assertEq(model.requests.length, count + 1, 'one model call')
      const body = model.requests.at(-1).body
      assertEq([body.tools, body.tool_choice], [undefined, undefined], 'no tools in the request')
    })
  } finally {
    if (before) {
      await js(`const b = arguments[0]
        if (b.settings === null) localStorage.removeItem('creation_agent_settings'); else localStorage.setItem('creation_agent_settings', b.settings)
        if (b.root === null) localStorage.removeItem('cq_workspace_root'); else localStorage.setItem('cq_workspace_root', b.root)
        window.__e2eOldPage = true; location.reload(); return true`, [before]).catch(() => {})
      await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the page restored').catch(() => {})
    }
    model.server.closeAllConnections()
    model.server.close()
  }
}
