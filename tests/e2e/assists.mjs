// AI help at the point of writing, in the real window: text selected with the mouse brings up
// the selection toolbar; "润色" hands the selection to the docked agent panel, which answers from
// a scripted model service on 127.0.0.1; "智能排版" from the radial menu streams into the output
// panel, whose "接受" saves a new file of the layout history and leaves the article as it was.

import fs from 'node:fs'
import path from 'node:path'
import { reloadOnFolderToEditor } from './page_settled.mjs'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'

export async function assistsChecks({ test, driver, binary, assert, assertEq, eventually, env }) {
  const project = path.join(env.HOME, '写作助手')
  fs.mkdirSync(project, { recursive: true })
  const article = path.join(project, '山居.md')
  const SENTENCE = '山里的清晨很安静，鸟叫声此起彼伏。'
  const ARTICLE = `# 山居\n\n## 清晨\n\n${SENTENCE}\n\n## 夜晚\n\n星星很多。\n`
  fs.writeFileSync(article, ARTICLE)
  const POLISHED = '清晨的山谷一片静谧，鸟鸣此起彼伏。'
  const LAID_OUT = `> ${SENTENCE}\n`
  const TITLES = '## 推荐标题\n1. ⭐️ (9.1分)\n### 山居清晨：一场鸟鸣音乐会\n2. (7.5分)\n### 住在山里的日子\n\n## 标题技巧与点击率分析\n1. 标题一：画面感强\n2. 标题二：平实亲切\n'
  const js = (script, args) => driver.execute(script, args)
  const store = (id) => `window.__CALDORA_AUTOMATION__.pinia._s.get('${id}')`
  const editorText = () => js(`return ${store('editor')}.getContent()`)
  const treeRow = (file) => `[data-testid="folder-tree"] [data-path="${file}"]`

  const { server, requests, origin } = await startModelServer([
    [chunk({ role: 'assistant', content: POLISHED.slice(0, 6) }), 300, chunk({ content: POLISHED.slice(6) }), chunk({}, 'stop')],
    [chunk({ role: 'assistant', content: LAID_OUT.slice(0, 5) }), 300, chunk({ content: LAID_OUT.slice(5) }), chunk({}, 'stop')],
    [chunk({ role: 'assistant', content: TITLES.slice(0, 30) }), 300, chunk({ content: TITLES.slice(30) }), chunk({}, 'stop')],
  ])

  // Drags the real pointer over the sentence, as a writer selects it.
  const selectSentence = async () => {
    const at = await js(`const view = ${store('editor')}.getEditorView()
      const from = view.state.doc.toString().indexOf(arguments[0])
      view.dispatch({ selection: { anchor: from }, scrollIntoView: true })
      const a = view.coordsAtPos(from, 1), b = view.coordsAtPos(from + arguments[0].length, -1)
      return a && b ? { x1: Math.round(a.left) + 1, y: Math.round((a.top + a.bottom) / 2), x2: Math.round(b.right) - 1 } : null`, [SENTENCE])
    assert(at, 'the sentence is on screen')
    await driver.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', x: at.x1, y: at.y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: Math.round((at.x1 + at.x2) / 2), y: at.y, origin: 'viewport', duration: 100 },
        { type: 'pointerMove', x: at.x2, y: at.y, origin: 'viewport', duration: 100 },
        { type: 'pointerUp', button: 0 },
      ],
    }])
    await eventually(async () => js(`const v = ${store('editor')}.getEditorView(); const s = v.state.selection.main
      return v.state.sliceDoc(s.from, s.to) === arguments[0] && !!document.querySelector('[data-testid="selection-toolbar"]')`, [SENTENCE]), 'the sentence selected and the toolbar over it')
  }

  let started = false
  try {
    await test('assists: the window opens on a folder with an article', async () => {
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      // The agent's run settings of earlier checks (deep mode plans first) are not this check's.
      await js("localStorage.removeItem('creation_agent_settings'); return true")
      await reloadOnFolderToEditor(driver, eventually, project)
      await eventually(async () => js('return document.querySelector(arguments[0]) !== null', [treeRow(article)]), 'the folder listing')
      assertEq(await useFakeProvider(driver, origin, 'sk-e2e-assists'), true, 'provider settings stored')
      await driver.clickWhenFree(treeRow(article))
      await eventually(async () => (await editorText()) === ARTICLE, 'the article in the editor')
    })
    if (!started) return

    await test('assists: "润色" on a mouse selection is answered in the docked agent panel', async () => {
      await selectSentence()
      await driver.clickWhenFree('[data-testid="selection-polish"]')
      await eventually(async () => js('return !document.querySelector(\'[data-testid="selection-toolbar"]\')'), 'the toolbar to close')
      // The panel continues the agent's current conversation: the request is its latest message.
      await eventually(async () => js(`const user = Array.from(document.querySelectorAll('[data-testid="embedded-agent"] [data-role="user"]')).at(-1)
        return user?.textContent.trim() === arguments[0]`, [SENTENCE]), 'the selection as the panel\'s request')
      await eventually(async () => js(`const answers = document.querySelectorAll('[data-testid="embedded-agent-answer"]')
        return answers.length > 0 && answers[answers.length - 1].textContent.trim() === arguments[0]
          && document.querySelector('[data-testid="embedded-agent-state"]').textContent.trim() === '就绪'`, [POLISHED]), 'the streamed answer in the panel', 90000)
      assertEq(requests.length, 1, 'model calls')
      const body = JSON.stringify(requests[0].body.messages)
      for (const part of ['当前请求来自编辑器右侧嵌入式 Agent。', '请对用户选中的文本执行：润色并优化表达。', '文档：山居', '当前位置：山居 > 清晨']) {
        assert(body.includes(part), `request carries ${part}`)
      }
      assertEq(await editorText(), ARTICLE, 'the article is untouched until the writer acts')
      // The docked panel takes a third of a wide window, between 380 and 520 px.
      const [panelWidth, windowWidth] = await js('return [document.querySelector(\'[data-testid="agent-slider"]\').getBoundingClientRect().width, window.innerWidth]')
      const wanted = Math.min(520, Math.max(380, 0.34 * windowWidth))
      assert(Math.abs(panelWidth - wanted) < 1.5, `the panel is ${panelWidth} px wide in a ${windowWidth} px window, not ${wanted} px`)
      await driver.clickWhenFree('[data-testid="embedded-agent"] [aria-label="关闭 Agent"]')
      await eventually(async () => js('return !document.querySelector(\'[data-testid="embedded-agent"]\')'), 'the panel to close')
    })

    await test('assists: "智能排版" of a selection streams into the output panel; "接受" saves a layout file', async () => {
      await selectSentence()
      await driver.clickWhenFree('[data-testid="selection-more-ai"]')
      await driver.clickWhenFree('[data-testid="ai-radial-menu"] [data-command="ai-smart-layout"]')
      await eventually(async () => js(`const text = document.querySelector('[data-testid="ai-output-text"]')?.textContent.trim()
        const accept = document.querySelector('[data-testid="ai-output-accept"]')
        return text === arguments[0] && accept && !accept.disabled`, [SENTENCE]), 'the answer revealed in the panel', 90000)
      assertEq(requests.length, 2, 'model calls')
      const user = requests[1].body.messages.find((m) => m.role === 'user').content
      assert(user.endsWith(SENTENCE), `only the selection is typeset: ${user.slice(-60)}`)
      await driver.clickWhenFree('[data-testid="ai-output-accept"]')
      const historyDir = path.join(project, '排版记录')
      const produced = await eventually(async () => {
        const names = fs.existsSync(historyDir) ? fs.readdirSync(historyDir).filter((n) => n.endsWith('.md')) : []
        return names.length ? names : null
      }, 'the layout file', 60000)
      assert(/^山居-智能排版-\d{8}-\d{6}\.md$/.test(produced[0]), `file name: ${produced[0]}`)
      assertEq(fs.readFileSync(path.join(historyDir, produced[0]), 'utf8'), LAID_OUT, 'the layout on disk')
      await eventually(async () => (await editorText()) === LAID_OUT, 'the layout file opened')
      assertEq(fs.readFileSync(article, 'utf8'), ARTICLE, 'the article on disk is unchanged')
    })

    await test('assists: "标题推荐" lists the streamed titles; a chosen one replaces the heading in one undo step', async () => {
      await driver.clickWhenFree(treeRow(article))
      await eventually(async () => (await editorText()) === ARTICLE, 'the article again')
      await js(`${store('editor')}.getEditorView().focus()`)
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: 'Y' },
        { type: 'keyUp', value: 'Y' }, { type: 'keyUp', value: '\uE008' }, { type: 'keyUp', value: '\uE009' },
      ] }])
      const titles = await eventually(async () => {
        const shown = await js('return [...document.querySelectorAll(\'[data-testid="title-candidate"]\')].map((b) => b.textContent.replace(/\\s+/g, " ").trim())')
        return shown.length === 2 ? shown : null
      }, 'two titles in the dialog', 90000)
      assert(titles[0].startsWith('山居清晨：一场鸟鸣音乐会 推荐指数： 9.1 分 ｜画面感强'), `first title: ${titles[0]}`)
      assertEq(requests.length, 3, 'model calls')
      assertEq(requests[2].body.model, 'deepseek-v4-flash', 'titles come from the fast model')
      await driver.clickWhenFree('[data-testid="title-candidate"]')
      const titled = ARTICLE.replace('# 山居\n', '# 山居清晨：一场鸟鸣音乐会\n')
      await eventually(async () => (await editorText()) === titled, 'the title applied')
      await eventually(async () => js('return !document.querySelector(\'[data-testid="title-dialog"]\')'), 'the dialog to close')
      await js(`${store('editor')}.getEditorView().focus()`)
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }, { type: 'keyUp', value: '\uE009' },
      ] }])
      await eventually(async () => (await editorText()) === ARTICLE, 'Ctrl+Z brings the old title back')
    })
  } finally {
    server.closeAllConnections()
    server.close()
    if (started) await driver.deleteSession()
  }
}
