// End-to-end checks of the template manager and the insert dialogs in the real window: a template
// saved from the document and applied to another one, a table put at the caret, and recommended
// reading whose titles the core reads from article pages. The article pages are a TLS fake on
// 127.0.0.1 that the test rig names as WeChat's article site, so no request leaves this machine.

import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import https from 'node:https'
import path from 'node:path'
import { WebDriver, freePort } from './webdriver.mjs'
import { reloadToEditor } from './page_settled.mjs'
import { saveScreen } from './screen.mjs'

const ARTICLE_HOST = 'mp.weixin.test'


// A certificate authority of this run and a certificate of the article host signed by it.
function makeCertificates(dir) {
  const run = (args) => {
    const r = spawnSync('openssl', args, { cwd: dir, encoding: 'utf8' })
    if (r.status !== 0) throw new Error(`openssl ${args[0]} failed: ${r.stderr}`)
  }
  fs.writeFileSync(path.join(dir, 'host.ext'), `basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:${ARTICLE_HOST}\n`)
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Caldora e2e CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'host.key', '-out', 'host.csr', '-subj', `/CN=${ARTICLE_HOST}`])
  run(['x509', '-req', '-in', 'host.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'host.pem', '-days', '2', '-extfile', 'host.ext'])
  return { ca: path.join(dir, 'ca.pem'), key: fs.readFileSync(path.join(dir, 'host.key')), cert: fs.readFileSync(path.join(dir, 'host.pem')) }
}

// Article pages: /s/<name> has a title (with markup in it for "hostile"); anything else is missing.
function startArticles(tls) {
  const seen = []
  const titles = { first: '第一篇：写作的节奏', hostile: '<img src=x onerror=alert(1)>标题]' }
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    seen.push(req.url)
    const title = titles[req.url.replace(/^\/s\//, '')]
    if (!title) {
      res.writeHead(404)
      return res.end()
    }
    const escaped = title.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(`<!doctype html><html><head><title>${escaped}</title></head><body>正文</body></html>`)
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, titles, port: server.address().port })))
}

export async function insertChecks({ test: runCheck, binary, assert, assertEq, eventually, env, artefacts }) {
  const dir = fs.mkdtempSync(path.join(env.HOME, 'insert-'))
  const tls = makeCertificates(dir)
  const articles = await startArticles(tls)
  const rigFile = path.join(dir, 'rig.json')
  fs.writeFileSync(rigFile, JSON.stringify({
    endpoints: { 'wechat.article': `https://${ARTICLE_HOST}` },
    connectTo: [`${ARTICLE_HOST}:443:127.0.0.1:${articles.port}`],
    caFile: tls.ca,
  }))

  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...env, CALDORA_TEST_CONFIG: rigFile }, stdio: ['ignore', 'inherit', 'inherit'] })
  const driver = new WebDriver(`http://127.0.0.1:${port}`)
  const js = (script, args) => driver.execute(script, args)
  const click = async (css) => {
    await eventually(async () => js('return document.getAnimations().every((a) => a.playState !== "running")'), 'the page to stand still', 30000)
    await driver.clickWhenFree(css)
  }
  // Typed over what the field holds, as a writer selects and types, so the page sees every input;
  // then the field must hold exactly the text.
  const typeInto = async (css, text) => {
    await eventually(async () => {
      const el = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
      await js('arguments[0].focus(); arguments[0].select(); return true', [el])
      await driver.request('POST', driver.s(`/element/${el[Object.keys(el)[0]]}/value`), { text: text || '\uE003' })
      return (await js('return document.querySelector(arguments[0]).value', [css])) === text
    }, `${css} to hold ${JSON.stringify(text)}`)
  }
  const editorText = () => js('return window.__CALDORA_AUTOMATION__.pinia._s.get("editor").getContent()')
  const toasts = () => js('return document.querySelector(".cq-toast-host")?.innerText || ""')
  // Retried until the dialog is there: a click or key during a transition can be lost under load.
  const openUntil = async (css, open) => eventually(async () => {
    if (await js('return !!document.querySelector(arguments[0])', [css])) return true
    await open()
    return false
  }, `${css} to open`)
  const addRow = (n) => openUntil(`[data-testid=insert-reading-url-${n}]`, () =>
    js('[...document.querySelectorAll("[data-testid=insert-reading-dialog] button")].find((b) => b.textContent.includes("添加一项")).click(); return true'))
  const openFromMenu = async (label) => {
    await js(`const el = document.querySelector("[data-view=editor] .cm-content"); const r = el.getBoundingClientRect()
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10 })); return true`)
    const item = await js('return [...document.querySelectorAll("[data-testid=editor-context-menu] button")].findIndex((b) => b.textContent.trim() === arguments[0])', [label])
    if (item >= 0) await click(`[data-testid=editor-context-menu] button:nth-of-type(${item + 1})`).catch(() => {})
  }
  const shown = (css) => js('const el = document.querySelector(arguments[0]); return !!el && el.getBoundingClientRect().height > 0', [css])

  // A failed check leaves what the window showed.
  let failures = 0
  const test = (name, fn) =>
    runCheck(name, async () => {
      try {
        await fn()
      } catch (e) {
        failures += 1
        if (artefacts) saveScreen(path.join(artefacts, `insert-failure-${failures}.png`))
        throw e
      }
    })

  let started = false
  try {
    await test('insert: the editor opens in a window whose article site is a local fake', async () => {
      await driver.waitReady()
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); Object.keys(localStorage).filter((k) => k.endsWith('cq_last_file') || k.endsWith('templates')).forEach((k) => localStorage.removeItem(k));")
      await eventually(async () => js('return !!document.querySelector(".cq-sidebar__grid button[title^=\'模板\']")'), 'the sidebar\'s 模板 button')
    })
    if (!started) return

    await test('insert: a template saved from the document through the shortcut is applied to another and undone', async () => {
      const article = '# 周报模板\n\n## 本周完成\n\n- 第一项\n'
      await js('window.__CALDORA_AUTOMATION__.pinia._s.get("editor").loadDocument(arguments[0]); document.querySelector("[data-view=editor] .cm-content").focus(); return true', [article])
      await openUntil('[data-testid=template-dialog]', () => driver.actions([{ type: 'key', id: 'kb', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: 'q' },
        { type: 'keyUp', value: 'q' }, { type: 'keyUp', value: '\uE008' }, { type: 'keyUp', value: '\uE009' },
      ] }]))
      await click('[data-testid=template-new]')
      await eventually(async () => js('return document.querySelector("[data-testid=template-content]")?.value === arguments[0]', [article]), 'the form holding the document')
      await typeInto('[data-testid=template-name]', 'x'.repeat(51))
      await click('[data-testid=template-submit]')
      await eventually(async () => (await js('return document.querySelector("[data-testid=template-name-error]")?.textContent || ""')) === '模板名称不能超过 50 个字符', 'the name refused')
      await typeInto('[data-testid=template-name]', '  周报  ')
      await typeInto('[data-testid=template-description]', '每周五用')
      await click('[data-testid=template-submit]')
      await eventually(async () => (await toasts()).includes('模板「周报」创建成功'), 'the created notice')
      const stored = JSON.parse(await js('return localStorage.getItem("MD__templates")'))
      assertEq(stored.map((t) => [t.name, t.description, t.content]), [['周报', '每周五用', article]], 'stored templates')
      await click('[data-testid=template-dialog] .n-card-header__close')
      await eventually(async () => !(await shown('[data-testid=template-dialog]')), 'the dialog closed')

      // After a reload (the writer's next session) another document; the template replaces it and
      // undo brings it back.
      await reloadToEditor(driver, eventually)
      await js('window.__CALDORA_AUTOMATION__.pinia._s.get("editor").loadDocument("另一篇的草稿"); return true')
      await openUntil('[data-testid=template-dialog]', () => click('.cq-sidebar__grid button[title^="模板"]').catch(() => {}))
      await typeInto('[data-testid=template-search]', '每周')
      await click('[data-template-name="周报"] [data-action=apply]')
      await eventually(async () => (await editorText()) === article, 'the template applied')
      await eventually(async () => js('return [...document.querySelectorAll("#output h2")].some((h) => h.textContent.includes("本周完成"))'), 'the template typeset')
      assert((await toasts()).includes('已应用模板「周报」'), await toasts())
      // The writer's Ctrl+Z in the editor; a key sent while the dialog still moves out is tried again
      // (the text before it is the start of the history, so a second undo changes nothing).
      await eventually(async () => {
        await js('document.querySelector("[data-view=editor] .cm-content").focus(); return true')
        await driver.actions([{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }, { type: 'keyUp', value: '\uE009' }] }])
        return (await editorText()) === '另一篇的草稿'
      }, 'undo bringing the other text back')
    })

    await test('insert: a table typed in the dialog goes in at the caret from the right-click menu and is typeset', async () => {
      await js(`const store = window.__CALDORA_AUTOMATION__.pinia._s.get("editor")
        store.loadDocument("前文\\n\\n后文")
        store.getEditorView().dispatch({ selection: { anchor: 2 } })
        return true`)
      await openUntil('[data-testid=insert-table-dialog]', () => openFromMenu('插入表格'))
      await typeInto('[data-testid=insert-table-rows]', '2')
      await typeInto('[data-testid=insert-table-columns]', '2')
      await eventually(async () => (await js('return document.querySelectorAll("[data-testid=insert-table-dialog] [data-cell]").length')) === 6, 'a 3 × 2 grid')
      await typeInto('[data-cell="0-0"]', '名称')
      await typeInto('[data-cell="0-1"]', '备注')
      await typeInto('[data-cell="1-0"]', '管道')
      await typeInto('[data-cell="1-1"]', 'a|b <i>x</i>')
      await click('[data-testid=insert-table-confirm]')
      const E = '     '
      const table = `| 名称 | 备注 |\n| --- | --- |\n| 管道 | a\\|b &lt;i&gt;x&lt;/i&gt; |\n| ${E} | ${E} |\n`
      await eventually(async () => (await editorText()) === `前文\n${table}\n\n\n后文`, 'the table at the caret')
      const cells = await eventually(async () => {
        const found = await js('return [...document.querySelectorAll("#output table td")].map((td) => td.textContent.trim())')
        return found.length === 4 ? found : null
      }, 'the table typeset')
      assertEq(cells, ['管道', 'a|b <i>x</i>', '', ''], 'typeset cells')
    })

    await test('insert: an account card is refused while incomplete, then goes in at the caret and stays in the preview', async () => {
      await js('const store = window.__CALDORA_AUTOMATION__.pinia._s.get("editor"); store.loadDocument("卡片前\\n"); store.getEditorView().dispatch({ selection: { anchor: 4 } }); return true')
      await openUntil('[data-testid=insert-card-dialog]', () => openFromMenu('插入公众号名片'))
      await typeInto('[data-testid=insert-card-name]', '林间小记')
      await typeInto('[data-testid=insert-card-logo]', 'javascript:alert(1)')
      await click('[data-testid=insert-card-confirm]')
      await eventually(async () => js('return document.querySelector("[data-testid=insert-card-id-error]")?.textContent === "公众号 ID 不能为空" && document.querySelector("[data-testid=insert-card-logo-error]")?.textContent === "公众号 Logo 必须是一个有效的 URL"'), 'the form refused')
      assertEq(await editorText(), '卡片前\n', 'nothing inserted')
      await typeInto('[data-testid=insert-card-id]', ' MzAwMDAwMDAwMA== ')
      await typeInto('[data-testid=insert-card-logo]', 'https://img.test/logo.png')
      await click('[data-testid=insert-card-confirm]')
      await eventually(async () => (await editorText()).includes('data-id="MzAwMDAwMDAwMA=="'), 'the card inserted')
      const text = await editorText()
      assert(text.startsWith('卡片前\n\n<section class="mp_profile_iframe_wrp custom_select_card_wrp" nodeleaf="">') && text.endsWith('</section>\n'), text)
      await eventually(async () => js('const c = document.querySelector("#output mp-common-profile"); return !!c && c.getAttribute("data-nickname") === "林间小记"'), 'the card element kept in the preview')
    })

    await test('insert: recommended reading reads titles from the article pages and appends the block', async () => {
      await js('window.__CALDORA_AUTOMATION__.pinia._s.get("editor").loadDocument("正文"); return true')
      await openUntil('[data-testid=insert-reading-dialog]', () => openFromMenu('插入推荐阅读'))
      const placeholder = await js('return document.querySelector("[data-testid=insert-reading-url-0]").placeholder')
      assertEq(placeholder, `https://${ARTICLE_HOST}/...`, 'link placeholder')
      await typeInto('[data-testid=insert-reading-url-0]', `https://${ARTICLE_HOST}/s/first`)
      await eventually(async () => (await js('return document.querySelector("[data-testid=insert-reading-title-0]").value')) === articles.titles.first, 'the first title read')
      await addRow(1)
      await typeInto('[data-testid=insert-reading-url-1]', `https://${ARTICLE_HOST}/s/hostile`)
      await eventually(async () => (await js('return document.querySelector("[data-testid=insert-reading-title-1]").value')) === articles.titles.hostile, 'the second title read')
      // A missing page leaves its title to the writer and says why.
      await addRow(2)
      await typeInto('[data-testid=insert-reading-url-2]', `https://${ARTICLE_HOST}/s/missing`)
      await eventually(async () => (await toasts()).includes('自动读取标题失败，请手动填写标题（'), 'the failed lookup said')
      assertEq(articles.seen, ['/s/first', '/s/hostile', '/s/missing'], 'pages read')
      await click('[data-testid=insert-reading-confirm]')
      const first = `- [${articles.titles.first}](https://${ARTICLE_HOST}/s/first)`
      const hostile = `- [&lt;img src=x onerror=alert(1)&gt;标题\\]](https://${ARTICLE_HOST}/s/hostile)`
      await eventually(async () => (await editorText()) === `正文\n#### 推荐阅读\n${first}\n${hostile}\n\n`, 'the block appended')
      const links = await eventually(async () => {
        const found = await js('return [...document.querySelectorAll("#output a")].map((a) => a.textContent)')
        return found.length >= 2 ? found : null
      }, 'the links typeset')
      assert(links.includes(articles.titles.hostile), `typeset links: ${JSON.stringify(links)}`)
      assertEq(await js('return document.querySelectorAll("#output img").length'), 0, 'no image made from a title')
    })
  } finally {
    if (started) await driver.deleteSession()
    driverProcess.kill('SIGTERM')
    articles.server.close()
  }
}
