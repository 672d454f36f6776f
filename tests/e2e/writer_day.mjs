// End-to-end checks of a writer's day in the real window, under the test rig (a fake WeChat API and
// a PlantUML server on 127.0.0.1): a file made with + and deleted again (to the desktop's trash),
// the line typed afterwards never dropped by a click in the tree, the Ctrl+N question cancelled,
// an image dropped where it lands, and an article holding every kind of Mermaid diagram, a
// PlantUML diagram, math, a table and a local image copied to WeChat and published as a draft.

import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { WebDriver, freePort } from './webdriver.mjs'
import { reloadToEditor } from './page_settled.mjs'
import { runPythonHelper } from './python_helper.mjs'
import { saveScreen } from './screen.mjs'

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')
const SECRET = 'e2e-writer-day-secret-0123456789'
const APPID = 'wxe2e0123456789cd'
const ESCAPE = '\uE00C'
const here = path.dirname(new URL(import.meta.url).pathname)

// The diagram kinds of the bundled Mermaid, each in a small example.
const MERMAID = [
  'flowchart LR\n  A[开始] --> B{是否完成}\n  B -->|是| C[发布]\n  B -->|否| D[继续写]\n  style A fill:#f9f',
  'graph TD\n  X --> Y',
  'sequenceDiagram\n  作者->>编辑: 交稿\n  编辑-->>作者: 通过',
  'classDiagram\n  Animal <|-- Duck\n  Animal : +int age\n  Duck : +swim()',
  'stateDiagram-v2\n  [*] --> 草稿\n  草稿 --> 已发布\n  已发布 --> [*]',
  'erDiagram\n  AUTHOR ||--o{ ARTICLE : writes',
  'journey\n  title 写作的一天\n  section 上午\n    构思: 5: 作者\n    初稿: 3: 作者',
  'gantt\n  title 计划\n  dateFormat YYYY-MM-DD\n  section 写作\n  初稿 :a1, 2024-01-01, 3d\n  修改 :after a1, 2d',
  'pie title 时间\n  "写作" : 60\n  "修改" : 40',
  'quadrantChart\n  title Priorities\n  x-axis Low --> High\n  y-axis Low --> High\n  quadrant-1 Do\n  quadrant-2 Plan\n  quadrant-3 Drop\n  quadrant-4 Delegate\n  A: [0.3, 0.6]',
  'requirementDiagram\n  requirement test_req {\n    id: 1\n    text: the test text.\n    risk: high\n    verifymethod: test\n  }',
  'gitGraph\n  commit\n  branch dev\n  commit\n  checkout main\n  merge dev',
  'C4Context\n  Person(a, "Writer")\n  System(b, "Caldora")\n  Rel(a, b, "uses")',
  'mindmap\n  root((写作))\n    构思\n    成稿',
  'timeline\n  title 历程\n  2024 : 开始\n  2025 : 继续',
  'sankey-beta\nA,B,10\nB,C,5',
  'xychart-beta\n  x-axis [a, b, c]\n  y-axis "y" 0 --> 10\n  bar [1, 5, 3]',
  'block-beta\n  columns 2\n  a b',
  'packet-beta\n  0-15: "Source Port"\n  16-31: "Destination Port"',
  'kanban\n  todo[待办]\n    t1[写初稿]\n  done[完成]\n    t2[发布]',
  'architecture-beta\n  service db(database)[Database]\n  service server(server)[Server]\n  db:L -- R:server',
  'radar-beta\n  axis a, b, c\n  curve c1{1, 2, 3}',
  'treemap-beta\n"A"\n    "B": 10\n    "C": 20',
  'info',
  'venn-beta\n  set A\n  set B\n  union A,B',
  'ishikawa-beta\n  Late article\n    People\n      Tired\n    Tools\n      Slow laptop',
  'cynefin-beta\n  complex\n    "Probe"',
  'wardley-beta\n  title Tea\n  component Tea [0.9, 0.2]',
  'railroad-beta\n  rule = sequence(terminal("a"), nonterminal("b"));',
  'treeView-beta\n  root\n    child',
  'eventmodeling\n  tf 01 cmd CreateCart\n  tf 02 evt CartCreated',
]

const ARTICLE = [
  '# 图表大全',
  '',
  '质能方程 $E=mc^2$ 写在行内。',
  '',
  '| 名称 | 数量 |',
  '| --- | --- |',
  '| 表格行 | 1 |',
  '',
  '![本地图](images/local.png)',
  '',
  ...MERMAID.flatMap((source) => ['```mermaid', source, '```', '']),
  '```plantuml',
  'Alice -> Bob',
  '```',
  '',
  '文末一段。',
  '',
].join('\n')

// The WeChat API as far as a draft uses it; every request is recorded in order.
function startFakeWechat() {
  const seen = []
  let images = 0
  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const url = new URL(req.url, 'http://fake')
      seen.push({ line: `${req.method} ${url.pathname}`, body: Buffer.concat(chunks) })
      const send = (value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify(value))
      }
      switch (url.pathname) {
        case '/cgi-bin/stable_token':
          return send({ access_token: `TOKEN-${seen.length}`, expires_in: 7200 })
        case '/cgi-bin/account/getaccountbasicinfo':
          return send({ nickname: '林间小记', account_type: 2, wx_verify_info: { qualification_verify: true }, principal_name: '林间', signature_info: { signature: '' } })
        case '/cgi-bin/material/add_material':
          return send({ media_id: 'COVER_MEDIA', url: 'http://mmbiz.qpic.cn/cover/0' })
        case '/cgi-bin/media/uploadimg':
          images += 1
          return send({ url: `http://mmbiz.qpic.cn/day/${images}/0?wx_fmt=png` })
        case '/cgi-bin/draft/add':
          return send({ media_id: 'DRAFT_MEDIA' })
        case '/cgi-bin/draft/get':
          return send({ news_item: [{ title: 't', url: '' }] })
        default:
          res.writeHead(404)
          res.end()
      }
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })))
}

// A PlantUML server that draws every diagram as one small SVG.
function startPlantUml() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Access-Control-Allow-Origin': '*' })
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect class="e2e-day-uml" width="40" height="20"/></svg>')
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })))
}

// The diagram kinds an HTML text holds (Mermaid names each drawing's kind on its <svg>).
function diagramKinds(html) {
  return [...html.matchAll(/aria-roledescription="([^"]+)"/g)].map((m) => m[1]).sort()
}

export async function writerDayChecks({ test: runCheck, binary, assert, assertEq, eventually, env, artefacts }) {
  const project = path.join(env.HOME, '写作的一天')
  fs.mkdirSync(path.join(project, 'images'), { recursive: true })
  const other = path.join(project, '另一篇.md')
  const OTHER = '# 另一篇\n\n第一行文字。\n\n第二行文字。\n'
  const diagrams = path.join(project, '图表大全.md')
  fs.writeFileSync(other, OTHER)
  fs.writeFileSync(diagrams, ARTICLE)
  fs.writeFileSync(path.join(project, 'images', 'local.png'), PNG)
  const trashFiles = path.join(env.XDG_DATA_HOME, 'Trash', 'files')

  const wechat = await startFakeWechat()
  const uml = await startPlantUml()
  const rigFile = path.join(env.HOME, 'writer-day-rig.json')
  fs.writeFileSync(rigFile, JSON.stringify({ endpoints: { 'wechat.api': wechat.origin, 'typesetting.plantuml': `${uml.origin}/uml/` } }))

  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...env, CALDORA_TEST_CONFIG: rigFile }, stdio: ['ignore', 'inherit', 'inherit'] })
  const driver = new WebDriver(`http://127.0.0.1:${port}`)
  const js = (script, args) => driver.execute(script, args)
  const click = async (css) => {
    await eventually(async () => js('return document.getAnimations().every((a) => a.playState !== "running")'), 'the page to stand still', 30000)
    await driver.clickWhenFree(css)
  }
  const clickButton = async (label, within = '') => {
    await eventually(async () => js(`return Array.from(document.querySelectorAll(arguments[1] + ' button')).some((b) => b.textContent.trim() === arguments[0] && !b.disabled)`, [label, within]), `the button ${label}`)
    const el = await driver.request('POST', driver.s('/element'), { using: 'xpath', value: `//button[normalize-space()="${label}"]` })
    await driver.request('POST', driver.s(`/element/${el[Object.keys(el)[0]]}/click`), {})
  }
  const keys = (...values) =>
    driver.actions([{ type: 'key', id: 'keyboard', actions: [...values.map((v) => ({ type: 'keyDown', value: v })), ...[...values].reverse().map((v) => ({ type: 'keyUp', value: v }))] }])
  const typeKeys = (text) =>
    driver.actions([{ type: 'key', id: 'keyboard', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }])
  const store = (id) => `window.__CALDORA_AUTOMATION__.pinia._s.get('${id}')`
  const editorText = () => js(`return ${store('editor')}.getContent()`)
  const openPath = () => js(`return ${store('fileBrowser')}.currentFilePath`)
  const treeRow = (file) => `[data-testid="folder-tree"] [data-path="${file}"]`
  const toasts = () => js('return document.querySelector(".cq-toast-host")?.innerText || ""')
  const question = () => js(`const q = document.querySelector('[data-testid=question]')
    return q ? { title: q.querySelector('[role=heading]')?.textContent.trim(), buttons: Array.from(q.querySelectorAll('button')).map((b) => b.textContent.trim()) } : null`)
  const windowKeys = async (combo) => {
    const at = await js('return [window.screenX + Math.floor(window.outerWidth / 2), window.screenY + Math.floor(window.outerHeight / 2)]')
    const r = await runPythonHelper(env, 'key_press.py', [combo, String(at[0]), String(at[1])])
    assertEq(r.status, 0, `key helper: ${r.out}`)
  }
  const openFromTree = async (file, text) => {
    await eventually(async () => js('return !!document.querySelector(arguments[0])', [treeRow(file)]), `${path.basename(file)} listed`)
    await click(treeRow(file))
    if (text !== undefined) await eventually(async () => (await editorText()) === text, `${path.basename(file)} in the editor`)
  }
  const clipboardHtml = async (needle) => {
    let last = ''
    return eventually(async () => {
      const r = spawnSync('/usr/bin/python3', [path.join(here, 'clipboard_html.py')], { env, encoding: 'utf8', timeout: 60000, maxBuffer: 64 * 1024 * 1024 })
      last = `${r.status} ${(r.stdout || '').slice(0, 200)} ${(r.stderr || '').slice(0, 300)}`
      if (r.status !== 0) return null
      const value = JSON.parse(r.stdout)
      if (value.html && artefacts) fs.writeFileSync(path.join(artefacts, 'writer-day-clipboard.html'), value.html)
      return value.html && value.html.includes(needle) ? value.html : null
    }, 'HTML on the clipboard', 90000).catch(async (e) => {
      throw new Error(`${e.message}; last read: ${last}; toasts seen: ${JSON.stringify(await toastsSeen())}`)
    })
  }
  // Every toast text shown from now on (they go away after a few seconds).
  const watchToasts = () => js(`window.__e2eToasts = []
    const seen = () => document.querySelectorAll('.cq-toast-host *').forEach((n) => {
      const t = n.childElementCount === 0 ? n.textContent.trim() : ''
      if (t && !window.__e2eToasts.includes(t)) window.__e2eToasts.push(t)
    })
    window.__e2eToastObserver?.disconnect()
    window.__e2eToastObserver = new MutationObserver(seen)
    window.__e2eToastObserver.observe(document.body, { childList: true, subtree: true, characterData: true })
    return true`)
  const toastsSeen = () => js('return window.__e2eToasts || []')
  // A file made with + in the open folder, and opened.
  const newFileWithPlus = async (name) => {
    await click('[data-testid="new-file"]')
    await eventually(async () => js('return !!document.querySelector("[data-testid=tree-dialog] input")'), 'the new-file dialog')
    await js(`const input = document.querySelector('[data-testid=tree-dialog] input'); input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true })); return true`, [name])
    await clickButton('确定', '[data-testid="tree-dialog"]')
    const file = path.join(project, `${name}.md`)
    await eventually(async () => (await openPath()) === file, `${name}.md open`)
    return file
  }
  // Deletes a file through its right-click menu; the question says where it goes.
  const deleteFromTree = async (file) => {
    const row = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: treeRow(file) })
    await driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: row, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }] }])
    await clickButton('删除文件', '[data-testid=tree-menu]')
    const text = await eventually(async () => js('return document.querySelector("[data-testid=tree-dialog] p")?.textContent.trim() || null'), 'the delete question')
    await clickButton('删除', '[data-testid="tree-dialog"]')
    await eventually(async () => !fs.existsSync(file), `${path.basename(file)} gone from the folder`)
    return text
  }
  // The untitled document with a typed line, as a writer has it after deleting the open file.
  const typeIntoEmptyEditor = async (line) => {
    await eventually(async () => js('return !!document.querySelector(".cm-content .cm-placeholder") && document.querySelector(".cm-placeholder").textContent.includes("开始写作")'), 'the empty editor')
    await click('.cm-content')
    await typeKeys(line)
    await eventually(async () => (await editorText()) === line, 'the typed line').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await editorText())}, open ${await openPath()}, focus ${await js('return document.activeElement?.className')}`)
    })
    await eventually(async () => js('return !!document.querySelector("[data-testid=unsaved-mark]")'), 'the edited mark')
  }

  // A check left behind by a failed one starts from an open file: a question on screen is answered
  // with 不保存 and untitled text let go.
  const fromAnOpenFile = async () => {
    await js(`Array.from(document.querySelectorAll('[data-testid=tree-dialog] button')).find((b) => b.textContent.trim() === '取消')?.click()
      document.querySelector('[data-testid=publishing-log-cancel], [data-testid=wechat-publish-log-cancel]')?.click()
      return true`)
    if (await question()) await clickButton('不保存，直接打开', '[data-testid=question]').catch(() => {})
    if ((await openPath()) === null) await js(`${store('fileBrowser')}.startEmptyDocument(); return true`)
    await eventually(async () => (await question()) === null, 'no question on screen')
  }

  let failures = 0
  const test = (name, fn) =>
    runCheck(name, async () => {
      try {
        if (started) await fromAnOpenFile()
        await fn()
      } catch (e) {
        failures += 1
        if (artefacts) saveScreen(path.join(artefacts, `writer-day-failure-${failures}.png`))
        throw e
      }
    })

  let started = false
  try {
    await test('writer day: the editor opens on the folder of the day', async () => {
      await driver.waitReady()
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      const account = JSON.stringify({ appId: APPID, appSecret: SECRET, proxyOrigin: wechat.origin, author: '林间小记' })
      const set = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        const ipc = window.__CALDORA_IPC__
        ipc.invoke('plugin:credentials|set', { key: 'wechat_mp_config', value: arguments[0] })
          .then(() => ipc.invoke('plugin:credentials|delete', { key: 'mpConfig' }))
          .then(() => window.__CALDORA_AUTOMATION__.storage.remove('wechat_push_config'))
          .then(() => window.__CALDORA_AUTOMATION__.storage.set('imgHost', 'mp'))
          .then(() => done('ok'), (e) => done(String(e)))`, [account])
      assertEq(set, 'ok', 'the account in the keyring')
      await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]); Object.keys(localStorage).filter((k) => k.endsWith('cq_last_file')).forEach((k) => localStorage.removeItem(k));", [project])
      await eventually(async () => js('return !!document.querySelector(arguments[0])', [treeRow(other)]), 'the folder listed')
    })
    if (!started) return

    await test('writer day: a file made with + and deleted goes to the trash, and the line typed next is asked about before a click in the tree drops it', async () => {
      const made = await newFileWithPlus('今天的草稿')
      await watchToasts()
      const asked = await deleteFromTree(made)
      // Where the deleted file went is checked at the end, after the text typed next.
      const trash = async () => {
        assertEq(asked, '将移到回收站：今天的草稿.md', 'the delete question')
        assert(fs.existsSync(path.join(trashFiles, '今天的草稿.md')), `the file in the desktop's trash: ${fs.existsSync(trashFiles) ? fs.readdirSync(trashFiles) : 'no trash'}`)
        assert((await toastsSeen()).includes('文件已移到回收站'), `the trash notice: ${JSON.stringify(await toastsSeen())}`)
      }
      await eventually(async () => (await openPath()) === null, 'no file open after the delete')
      const LINE = 'a line typed after the delete'
      await typeIntoEmptyEditor(LINE)

      // 取消, then Escape: the line stays, untitled; the other file is not opened.
      for (const dismiss of ['button', 'escape']) {
        await click(treeRow(other))
        const asked = await eventually(question, 'the question before the switch')
        assertEq(asked, { title: '当前内容尚未保存', buttons: ['取消', '不保存，直接打开', '保存并打开'] }, 'the question')
        if (dismiss === 'button') await clickButton('取消', '[data-testid=question]')
        else await keys(ESCAPE)
        await eventually(async () => (await question()) === null, `the question dismissed (${dismiss})`)
        assertEq([await editorText(), await openPath()], [LINE, null], `the line kept after ${dismiss}`)
      }

      // 保存并打开: the line goes to the file the writer names, then the other file opens.
      const saved = path.join(project, '留下的一行.md')
      await click(treeRow(other))
      await eventually(question, 'the question before the switch')
      await clickButton('保存并打开', '[data-testid=question]')
      const answered = await runPythonHelper(env, 'file_dialog.py', ['save', saved])
      assertEq(answered.status, 0, `the save dialog: ${answered.out}`)
      await eventually(async () => fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === LINE, 'the line saved in the named file')
      await eventually(async () => (await editorText()) === OTHER, 'the other file opened after the save')

      // 不保存，直接打开: what it says.
      const second = await newFileWithPlus('又一个草稿')
      await deleteFromTree(second)
      await typeIntoEmptyEditor('a line let go')
      await click(treeRow(other))
      await eventually(question, 'the question before the switch')
      await clickButton('不保存，直接打开', '[data-testid=question]')
      await eventually(async () => (await editorText()) === OTHER && (await openPath()) === other, 'the other file opened')
      const mentions = fs.readdirSync(project).filter((name) => name.endsWith('.md') && fs.readFileSync(path.join(project, name), 'utf8').includes('a line let go'))
      assertEq(mentions, [], 'files holding the line let go')
      await trash()
    })

    await test('writer day: the Ctrl+N question about untitled text can be cancelled with 取消 and with Escape', async () => {
      const made = await newFileWithPlus('第三个草稿')
      await deleteFromTree(made)
      const LINE = 'typed before the new file'
      await typeIntoEmptyEditor(LINE)
      const before = fs.readdirSync(project).sort()
      const ctrlN = async () => {
        await windowKeys('Control_L+n')
        return eventually(async () => js(`const d = document.querySelector('[role=dialog][aria-label="当前内容尚未保存"]')
          return d ? Array.from(d.querySelectorAll('button')).map((b) => b.textContent.trim()) : null`), 'the Ctrl+N question')
      }
      for (const dismiss of ['escape', 'button']) {
        assertEq(await ctrlN(), ['取消', '不保存，直接新建', '保存并新建'], 'the Ctrl+N choices')
        if (dismiss === 'escape') await keys(ESCAPE)
        else await clickButton('取消', '[role=dialog]')
        await eventually(async () => js('return !document.querySelector(\'[role=dialog][aria-label="当前内容尚未保存"]\')'), `the question dismissed (${dismiss})`)
        assertEq([await openPath(), await editorText()], [null, LINE], `the document after ${dismiss}`)
        assertEq(fs.readdirSync(project).sort(), before, `no new file after ${dismiss}`)
      }
      // 不保存，直接新建: a new file opens, with no second question.
      await ctrlN()
      await clickButton('不保存，直接新建', '[role=dialog]')
      await eventually(async () => (await openPath()) !== null && (await editorText()) === '', 'the new file open')
      assertEq(await question(), null, 'no second question')
    })

    await test('writer day: an image dropped on the first line goes there, not to the caret at the end', async () => {
      await openFromTree(other, OTHER)
      await click('.cm-content')
      await keys('\uE009', '\uE010')
      const end = await js(`return ${store('editor')}.getEditorView().state.selection.main.head`)
      assertEq(end, (await editorText()).length, 'the caret at the end')
      const landed = await js(`const view = ${store('editor')}.getEditorView()
        const line = Array.from(document.querySelectorAll('.cm-content .cm-line')).find((l) => l.textContent.includes('第一行文字'))
        const box = line.getBoundingClientRect()
        const data = new DataTransfer()
        data.items.add(new File([Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))], 'dropped.png', { type: 'image/png' }))
        const x = box.left + 10, y = box.top + box.height / 2
        line.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: x, clientY: y, bubbles: true, cancelable: true }))
        const head = view.state.selection.main.head
        const first = view.state.doc.lineAt(head)
        return { line: first.text, head }`, [PNG.toString('base64')])
      assert(landed.line.includes('第一行文字'), `the caret at the drop point: ${JSON.stringify(landed)} (end ${end})`)
      // The account's image host takes it; its address is written at the drop point.
      const text = await eventually(async () => {
        const t = await editorText()
        return t.includes('![](https://mmbiz.qpic.cn/day/') ? t : null
      }, 'the uploaded image in the text').catch(async (e) => {
        throw new Error(`${e.message}: ${await toasts()}`)
      })
      assert(text.indexOf('![](https://mmbiz.qpic.cn/day/') < text.indexOf('第二行文字'), `the image above the second line: ${JSON.stringify(text)}`)
    })

    await test('writer day: an article with every Mermaid diagram kind, PlantUML, math and a table copies to WeChat whole', async () => {
      await openFromTree(diagrams, ARTICLE)
      const shown = await eventually(async () => js(`const drawn = Array.from(document.querySelectorAll('#output .mermaid > svg'))
        if (drawn.length < arguments[0]) return null
        if (!document.querySelector('#output .plantuml-diagram svg rect.e2e-day-uml') || !document.querySelector('#output .katex-inline svg')) return null
        return drawn.map((s) => s.getAttribute('aria-roledescription') || '?')`, [MERMAID.length]), 'every diagram drawn in the preview', 120000)
      assert(!shown.includes('error'), `a diagram the bundled Mermaid cannot draw: ${shown}`)
      await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:clipboard-manager|write_text', { text: 'e2e' }).then(() => done(true), (e) => done(String(e)))`)
      await watchToasts()
      await click('[data-testid="sidebar-more"]')
      await click('[data-testid="flyout-more-export"]')
      await click('[data-testid="copy-wechat"]')
      const html = await clipboardHtml('末一段。')
      assertEq(diagramKinds(html), [...shown].sort(), 'the diagrams in the copy')
      assert(html.includes('e2e-day-uml') && /class="katex-inline"[^>]*>\s*<svg/.test(html) && /<table[\s>]/.test(html) && html.includes('表格行'), 'PlantUML, math and the table in the copy')
      assert(!html.includes('<style') && !html.includes('E=mc^2'), 'inline styles, math drawn')
      const said = await eventually(async () => {
        const t = await toastsSeen()
        return t.includes('已复制渲染后的内容到剪贴板，可直接到公众号后台粘贴。') ? t : null
      }, 'the copy notice').catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await toastsSeen())}`)
      })
      assert(said.includes('文章含 1 张本地图片，粘贴到公众号后将丢失，请先上传到图床或使用发布'), `the local image named: ${JSON.stringify(said)}`)
      assert(!said.some((t) => t.includes('处理 HTML 失败')), JSON.stringify(said))
    })

    await test('writer day: the same article publishes as a whole draft; its digest does not come back for the next article', async () => {
      await click('[data-testid="titlebar-wechat-push"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-push-title]")?.value === "图表大全"'), 'the push dialog on the article')
      assertEq(await js('return document.querySelector("[data-testid=wechat-push-digest]").value'), '', 'the digest of a first article')
      await js(`const f = document.querySelector('[data-testid=wechat-push-digest]'); f.value = '图表文章的摘要'; f.dispatchEvent(new Event('input', { bubbles: true })); return true`)
      const before = wechat.seen.length
      await click('[data-testid="wechat-push-submit"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-publish-log]")?.dataset.state === "success"'), 'the draft created', 180000).catch(async (e) => {
        throw new Error(`${e.message}: ${await js('return document.querySelector("[data-testid=wechat-publish-log]")?.innerText || ""')} ${await toasts()}`)
      })
      const add = wechat.seen.slice(before).find((r) => r.line === 'POST /cgi-bin/draft/add')
      const draft = JSON.parse(add.body.toString('utf8')).articles[0]
      if (artefacts) fs.writeFileSync(path.join(artefacts, 'writer-day-draft.html'), draft.content)
      assertEq([draft.title, draft.digest, draft.author], ['图表大全', '图表文章的摘要', '林间小记'], 'the article record')
      const shown = await js('return Array.from(document.querySelectorAll("#output .mermaid > svg")).map((s) => s.getAttribute("aria-roledescription") || "?")')
      assertEq(diagramKinds(draft.content), [...shown].sort(), 'the diagrams in the draft')
      assert(draft.content.includes('e2e-day-uml') && /<table[\s>]/.test(draft.content) && draft.content.includes('末一段。'), 'PlantUML, the table and the end in the draft')
      assert(/src="https:\/\/mmbiz\.qpic\.cn\/day\/\d+\/0\?wx_fmt=png"/.test(draft.content) && !draft.content.includes('data:image'), 'the local image uploaded')
      await click('[data-testid="wechat-publish-log-cancel"]')
      await eventually(async () => js('return !document.querySelector("[data-testid=wechat-publish-log]") && !document.querySelector("[data-testid=wechat-push-dialog]")'), 'the dialogs closed')

      await openFromTree(other)
      await eventually(async () => (await openPath()) === other, 'the next article open')
      await click('[data-testid="titlebar-wechat-push"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-push-title]")?.value === "另一篇"'), 'the push dialog on the next article')
      assertEq(await js('return [document.querySelector("[data-testid=wechat-push-digest]").value, document.querySelector("[data-testid=wechat-push-author]").value]'),
        ['', '林间小记'], 'the next article: no digest of the last one, the author remembered')
      await js('document.querySelector("[data-testid=wechat-push-dialog] .n-base-close")?.click(); return true')
    })
  } finally {
    if (started) await driver.deleteSession()
    driverProcess.kill('SIGTERM')
    wechat.server.close()
    uml.server.close()
  }
}
