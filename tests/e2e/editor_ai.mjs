// The editor's AI typesetting in the real window: the palette's "智能排版" (opened by a typed
// "/") sends the whole article to a scripted model service on 127.0.0.1, the streamed
// answer lands as a new file of the layout history and opens, and the article itself stays as
// it was, on disk and in the folder.

import fs from 'node:fs'
import path from 'node:path'
import { reloadOnFolderToEditor } from './page_settled.mjs'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'

export async function editorAiChecks({ test, driver, binary, assert, assertEq, eventually, env }) {
  const project = path.join(env.HOME, 'AI 排版文集')
  fs.mkdirSync(project, { recursive: true })
  const article = path.join(project, '春游.md')
  const ARTICLE = '# 春游\n\n周末我们去了郊外，天气很好。\n\n孩子们放风筝，大人们聊天。\n'
  fs.writeFileSync(article, ARTICLE)
  const LAID_OUT = '# 春游\n\n> 周末我们去了郊外，**天气很好**。\n\n- 孩子们放风筝\n- 大人们聊天\n'
  const js = (script, args) => driver.execute(script, args)
  const store = (id) => `window.__CALDORA_AUTOMATION__.pinia._s.get('${id}')`
  const editorText = () => js(`return ${store('editor')}.getContent()`)
  const treeRow = (file) => `[data-testid="folder-tree"] [data-path="${file}"]`

  let started = false
  await test('editor AI: the window opens on a folder of articles', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    await reloadOnFolderToEditor(driver, eventually, project)
    await eventually(async () => js('return document.querySelector(arguments[0]) !== null', [treeRow(article)]), 'the folder listing')
  })
  if (!started) return

  await test('editor AI: palette "智能排版" typesets the article into the layout history and opens it', async () => {
    const { server, requests, origin } = await startModelServer([
      [
        chunk({ role: 'assistant', content: LAID_OUT.slice(0, 12) }),
        chunk({ content: LAID_OUT.slice(12) }),
        chunk({}, 'stop', { prompt_tokens: 300, completion_tokens: 40, total_tokens: 340 }),
      ],
    ])
    try {
      assertEq(await useFakeProvider(driver, origin, 'sk-e2e-layout'), true, 'provider settings stored')

      await driver.clickWhenFree(treeRow(article))
      await eventually(async () => (await editorText()) === ARTICLE, 'the article in the editor')
      // A "/" typed at the end of the article opens the palette there.
      await driver.clickWhenFree('.cm-content')
      await js(`const view = ${store('editor')}.getEditorView()
        view.focus()
        view.dispatch({ selection: { anchor: view.state.doc.length } })`)
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '/' }, { type: 'keyUp', value: '/' }] }])
      await eventually(async () => js('return !!document.querySelector(\'[data-testid="command-palette"] [data-command="ai:layout:smart"]\')'), 'the palette')
      await driver.clickWhenFree('[data-testid="command-palette"] [data-command="ai:layout:smart"]')

      const historyDir = path.join(project, '排版记录')
      const produced = await eventually(async () => {
        if (!fs.existsSync(historyDir)) return null
        const names = fs.readdirSync(historyDir).filter((n) => n.endsWith('.md'))
        return names.length ? names : null
      }, 'the typeset file', 90000)
      assertEq(produced.length, 1, `files in the layout history: ${produced}`)
      assert(/^春游-智能排版-\d{8}-\d{6}\.md$/.test(produced[0]), `file name: ${produced[0]}`)
      const output = path.join(historyDir, produced[0])
      assertEq(fs.readFileSync(output, 'utf8'), LAID_OUT, 'typeset text on disk')
      await eventually(async () => (await editorText()) === LAID_OUT, 'the typeset file opened in the editor')
      await eventually(async () => js('return !document.querySelector(\'[data-testid="ai-typesetting"]\')'), 'the progress overlay to close')
      assertEq(fs.readFileSync(article, 'utf8'), ARTICLE, 'the article on disk is unchanged')

      assertEq(requests.length, 1, 'model calls')
      assertEq(requests[0].headers.authorization, 'Bearer sk-e2e-layout', 'key sent as a bearer token')
      const [system, user] = requests[0].body.messages
      assertEq(system.role, 'system', 'system message first')
      assert(system.content.startsWith('你是一个专业的Markdown格式化专家。你的任务是将用户提供的文本转换为结构化、视觉丰富的Markdown格式。'), `system: ${system.content}`)
      assert(user.content.startsWith('你是一个专业的Markdown格式化专家。请将以下文本转换为结构化的Markdown格式。'), `user: ${user.content.slice(0, 80)}`)
      // The whole article goes to the model, not only the selected phrase.
      assert(user.content.endsWith(`待转换文本：\n\n${ARTICLE}`), `user ends with the article: ${user.content.slice(-80)}`)
      assertEq(requests[0].body.tools, undefined, 'no tools offered')

      // Back in the article, its text is what it was.
      await driver.clickWhenFree(treeRow(article))
      await eventually(async () => (await editorText()) === ARTICLE, 'the article again')
    } finally {
      server.closeAllConnections()
      server.close()
    }
  })

  await driver.deleteSession()
}
