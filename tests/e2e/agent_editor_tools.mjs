// The agent edits the open article in the real window: a scripted model on 127.0.0.1 asks for
// replace_section, the confirmation is answered, and the editor holds the new section with the
// next heading still on a line of its own.

import { reloadToEditor } from './page_settled.mjs'
import { startModelServer, useFakeProvider } from './fake_model_server.mjs'

const chunk = (delta, finish = null) => ({
  id: 'c', object: 'chat.completion.chunk', created: 1, model: 'deepseek-v4-flash', choices: [{ index: 0, delta, finish_reason: finish }],
  ...(finish ? { usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 } } : {}),
})

const editorText = `return window.__CALDORA_AUTOMATION__.pinia._s.get('editor').getContent()`

export async function agentEditorToolChecks({ test, driver, binary, assert, assertEq, eventually }) {
  await test('the agent replaces a section of the open article after confirmation', async () => {
    const args = { heading: '背景', content: '## 背景\n新的背景说明' }
    const { server, requests, origin } = await startModelServer([
      [
        chunk({ role: 'assistant', content: '' }),
        chunk({ tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'replace_section', arguments: JSON.stringify(args) } }] }),
        chunk({}, 'tool_calls'),
      ],
      [chunk({ role: 'assistant', content: '已改写“背景”一节。' }), chunk({}, 'stop')],
    ])
    let session = false
    try {
      await driver.newSession(binary, ['--automation'])
      session = true
      await driver.setTimeouts({ script: 120000 })
      await eventually(async () => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.removeItem('MD__cq_last_file');")
      // The page hands out its automation handle once its storage is ready.
      await eventually(async () => driver.execute('return !!window.__CALDORA_AUTOMATION__'), 'the page automation handle')

      const article = '# 文章\n\n## 背景\n旧的背景\n\n### 细节\n旧的细节\n\n## 结论\n结论内容\n'
      await eventually(async () => driver.execute(`
        const editor = window.__CALDORA_AUTOMATION__.pinia._s.get('editor')
        editor.importContent(arguments[0])
        return editor.getContent() === arguments[0]`, [article]), 'the article in the editor')

      assertEq(await useFakeProvider(driver, origin, 'sk-e2e-editor'), true, 'provider settings stored')
      const runId = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__CALDORA_AUTOMATION__.agent().then((a) => { window.__agentRuns = a; done(a.start(arguments[0])) }, (e) => done(String(e)))`,
        [{ model: 'deepseek-v4-flash', requestText: '把背景一节改写一下', sessionId: 'e2e-editor-tools', allowedTools: ['replace_section', 'read_current_document'] }],
      )
      assertEq(typeof runId, 'number', `run started (${runId})`)
      const state = () => driver.execute('return window.__agentRuns.state(arguments[0])', [runId])
      const asking = await eventually(async () => {
        const s = await state()
        if (s.done) throw new Error(`run ended before asking: ${s.error}`)
        return s.confirmations.length ? s : null
      }, 'the confirmation request', 90000)
      assertEq(asking.confirmations, ['replace_section#1'], 'confirmation asked')
      assertEq(await driver.execute(editorText), article, 'nothing changed before the answer')

      assertEq(await driver.execute('return window.__agentRuns.answer(arguments[0], arguments[1], true)', [runId, 'replace_section#1']), true, 'answered')
      const finished = await eventually(async () => {
        const s = await state()
        return s.done ? s : null
      }, 'the end of the run', 90000)
      assertEq(finished.error, null, 'run error')
      assertEq(await driver.execute(editorText), '# 文章\n\n## 背景\n新的背景说明\n\n## 结论\n结论内容\n', 'the new section, the next heading on its own line')
      const result = JSON.parse(requests[1].body.messages.find((m) => m.role === 'tool').content)
      assertEq([result.ok, result.displayText], [true, '已替换章节：背景'], 'tool result returned to the model')
      assert(await driver.execute(`return window.__CALDORA_AUTOMATION__.pinia._s.get('unsaved').hasUnsavedChanges`), 'the article shows as modified')
    } finally {
      server.closeAllConnections()
      server.close()
      if (session) await driver.deleteSession()
    }
  })
}
