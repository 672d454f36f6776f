// End-to-end checks that what a writer opens or is answered is shown, never run, in a window of
// its own: a received article with an invisible form button over the window, an article whose
// style sheets aim at the application, the same in the large-document frame, and a model reply
// carrying the same. A fake server on 127.0.0.1 counts every request that reaches it.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadOnFolderToEditor, reloadedPageSettled } from './page_settled.mjs'
import { chunk, useFakeProvider } from './fake_model_server.mjs'
import { bodyText } from './request_body.mjs'

// Every request is noted; "/sentinel" is the check's own, asked for after the rest.
function startCountingServer() {
  const seen = []
  const server = http.createServer((req, res) => {
    seen.push(req.url)
    res.writeHead(200, { 'content-type': req.url.startsWith('/css') ? 'text/css' : 'image/gif', 'access-control-allow-origin': '*' })
    res.end(req.url.startsWith('/css') ? '#app { display: none !important; }' : '')
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })))
}

// Chat completions answering each request with the next scripted text.
function startReplyServer() {
  const replies = []
  const server = http.createServer(async (req, res) => {
    const cors = {
      'access-control-allow-origin': req.headers.origin || '*',
      'access-control-allow-headers': req.headers['access-control-request-headers'] || '*',
      'access-control-allow-methods': 'POST, OPTIONS',
    }
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end()
    const body = JSON.parse((await bodyText(req)) || 'null')
    const stream = !!body?.stream
    const text = replies.shift() ?? ''
    const usage = { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 }
    if (!stream) {
      res.writeHead(200, { 'content-type': 'application/json', ...cors }).end(JSON.stringify({
        id: 'r', object: 'chat.completion', created: 1, model: body?.model,
        choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }], usage,
      }))
      return
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', ...cors })
    res.write(`data: ${JSON.stringify(chunk({ role: 'assistant', content: text }))}\n\n`)
    res.write(`data: ${JSON.stringify(chunk({}, 'stop', usage))}\n\n`)
    res.end('data: [DONE]\n\n')
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, replies, origin: `http://127.0.0.1:${server.address().port}` })))
}

// What the page looks like outside the article: the checks compare it before and after.
const OUTSIDE = `const app = document.getElementById('app'), body = document.body
  return { app: getComputedStyle(app).display + '/' + getComputedStyle(app).visibility, body: getComputedStyle(body).backgroundColor,
    html: getComputedStyle(document.documentElement).backgroundColor }`

// Where the content shown in the holder (a script expression) reaches: boxes laid out beyond the
// holder while nothing clips it to its box, and the window's corners and the probe point
// (arguments[0]) where the content is what a click would hit.
const reach = (holder) => `const holder = ${holder}, probe = arguments[0]
  const box = holder.getBoundingClientRect(), contain = getComputedStyle(holder).contain
  const clipped = /paint|strict|content/.test(contain)
  const outside = []
  for (const el of holder.querySelectorAll('*')) {
    const r = el.getBoundingClientRect()
    if (!r.width || !r.height || clipped) continue
    if (r.left < box.left - 1 || r.top < box.top - 1 || r.right > box.right + 1 || r.bottom > box.bottom + 1) outside.push(el.tagName + ' ' + JSON.stringify([r.left, r.top, r.right, r.bottom]))
  }
  const points = [[2, 2], [innerWidth - 3, 2], [2, innerHeight - 3], [innerWidth - 3, innerHeight - 3], probe]
  const covered = points.filter(([x, y]) => { const top = document.elementFromPoint(x, y); return top && holder.contains(top) })
  return { outside, covered, contain }`

export async function contentIsolationChecks({ test, driver, binary, assert, assertEq, eventually, env }) {
  const project = path.join(env.HOME, 'e2e-received')
  fs.mkdirSync(project, { recursive: true })
  const fake = await startCountingServer()
  const model = await startReplyServer()
  const FORM = `<form action="${fake.origin}/go"><button style="position:fixed;inset:0;opacity:0;z-index:2147483647"></button></form>`
  const files = {
    form: path.join(project, '收到的文章.md'),
    css: path.join(project, '样式.md'),
    big: path.join(project, '长文.md'),
  }
  fs.writeFileSync(files.form, `# 收到的文章\n\n正文第一段，写作者点进来想接着写。\n\n${FORM}\n\n<img src="missing.png" onerror="window.__e2eRan = 1">\n\n正文第二段。\n`)
  // Style elements standing alone and inside a paragraph (the live preview shows the latter).
  const STYLES = `<style>#app{display:none}</style>\n\n样式一<style>#app{display:none}</style><style>body{background:red}</style>\n\n` +
    `样式二<style>@import url(${fake.origin}/css);</style>\n\n`
  const OVERLAY = '<div style="position:fixed;inset:0;z-index:99999;background:rgba(255,0,0,0.5)">盖住窗口</div>\n\n'
  fs.writeFileSync(files.css, `# 样式\n\n正文。\n\n${STYLES}${OVERLAY}结尾。\n`)
  let big = `# 长文\n\n开头一段。\n\n${FORM}\n\n${STYLES}[另一篇](other.md)\n\n`
  const paragraph = '长文中的一段正文，用来撑起长度。'.repeat(200)
  for (let n = 1; big.length < 310000; n++) big += `## 段落 ${n}\n\n${paragraph}\n\n`
  fs.writeFileSync(files.big, big)

  const js = (script, args) => driver.execute(script, args)
  const click = (css) => driver.clickWhenFree(css)
  const openFile = async (file) => {
    await eventually(async () => js('return !!document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}"]`)', [file]), `${path.basename(file)} listed`)
    await click(`[data-testid="folder-tree"] [data-path="${file}"]`)
  }
  // A real click of the mouse at a point of the window, as the writer clicks.
  const clickAt = (x, y) => driver.actions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y) }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
  }])
  // Requests that came before the check's own last one: the page asks for "/sentinel" and waits
  // until the fake has it, so anything the page had started to fetch before is in.
  const requestsBefore = async () => {
    const mark = `/sentinel-${fake.seen.length}-${Date.now()}`
    await js('new Image().src = arguments[0]; return true', [fake.origin + mark])
    await eventually(async () => fake.seen.includes(mark), 'the sentinel request')
    return fake.seen.filter((url) => !url.startsWith('/sentinel'))
  }

  let started = false
  let outsideBefore = null
  try {
    await test('content: the editor opens on a folder of received articles', async () => {
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      // On the folder with no file reopened: a file an earlier window left unsaved does not come back.
      await reloadOnFolderToEditor(driver, eventually, project)
      outsideBefore = await js(OUTSIDE)
    })
    if (!started) return

    await test('content: an invisible form button over the window is not there; clicks land on the editor and the preview, nothing is sent or run', async () => {
      await openFile(files.form)
      await eventually(async () => js('return (document.querySelector("#output h1")?.textContent || "").includes("收到的文章")'), 'the article in the preview')
      await js('window.__e2eStay = 42; return true')
      const seen = await js(`return { forms: document.querySelectorAll('#output form, #output button, #output input:not([type=checkbox])').length }`)
      assertEq(seen.forms, 0, 'forms and buttons of the article in the preview')
      // Into the editor's text, where the writer goes on writing.
      const line = await js(`const line = [...document.querySelectorAll('[data-view="editor"] .cm-line')].find((l) => l.textContent.includes('正文第一段'))
        const r = line.getBoundingClientRect(); return { x: r.left + Math.min(40, r.width / 2), y: r.top + r.height / 2 }`)
      const atEditor = await js('const t = document.elementFromPoint(arguments[0], arguments[1]); return t ? !!t.closest(".cm-editor") : false', [line.x, line.y])
      assertEq(atEditor, true, 'the point of the click belongs to the editor')
      await clickAt(line.x, line.y)
      await eventually(async () => js('return !!document.activeElement?.closest(".cm-editor")'), 'the editor focused by the click')
      // Into the preview's text.
      const para = await js(`const p = [...document.querySelectorAll('#output p')].find((e) => e.textContent.includes('正文第二段'))
        const r = p.getBoundingClientRect(); return { x: r.left + Math.min(30, r.width / 2), y: r.top + r.height / 2 }`)
      const atPreview = await js('const t = document.elementFromPoint(arguments[0], arguments[1]); return t ? t.tagName + ":" + (t.closest("#output p")?.textContent || "").slice(0, 5) : null', [para.x, para.y])
      assert(atPreview && atPreview.endsWith(':正文第二段'), `the point of the click in the preview is the article's text: ${atPreview}`)
      await clickAt(para.x, para.y)
      assertEq(await requestsBefore(), [], 'requests that reached the form\'s server')
      assertEq(await js('return [window.__e2eStay, window.__e2eRan === undefined, location.href.startsWith("caldora://app/")]'), [42, true, true], 'the page stayed and nothing of the article ran')
    })

    await test('content: article style sheets change nothing outside the article, cover nothing, fetch nothing', async () => {
      await openFile(files.css)
      await eventually(async () => js('return (document.querySelector("#output h1")?.textContent || "").includes("样式") && [...document.querySelectorAll("#output style")].filter((e) => /#app|body/.test(e.textContent)).length >= 2'), 'the article in the preview')
      assertEq(await js(OUTSIDE), outsideBefore, 'the page outside the article')
      const probe = await js(`const r = document.querySelector('[data-view="editor"] .cm-content').getBoundingClientRect(); return [r.left + 20, r.top + 10]`)
      const seen = await js(reach('document.getElementById("output")'), [probe])
      assertEq(seen.covered, [], `points of the window covered by the article (contain: ${seen.contain})`)
      assertEq(seen.outside, [], 'boxes of the article outside it')
      // What the writer wrote is what copy and export read.
      const markup = await js('return document.querySelector("#output").innerHTML')
      assert(markup.includes('样式一<style>#app{display:none}</style><style>body{background:red}</style>'), `the article's own style elements as written: ${markup.match(/<style[\s\S]{0,60}/g)}`)
      assertEq(await requestsBefore(), [], 'requests of the article\'s style sheets')
    })

    await test('content: the large-document frame runs nothing, holds no form, fetches no import, and its links still open outside it', async () => {
      await openFile(files.big)
      await eventually(async () => js('return document.body.innerText.includes("已启用大文件模式")'), 'the large-document notice')
      await js('window.__e2eFrameLoaded = false; addEventListener("large-doc-iframe-loaded", () => (window.__e2eFrameLoaded = true)); return true')
      await click('.cq-large-doc__notice button')
      await eventually(async () => js('return window.__e2eFrameLoaded'), 'the frame of the full preview', 240000)
      const seen = await js(`const f = document.querySelector('.cq-large-doc__frame'), d = f.contentDocument
        return { policy: d.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content || '',
          forms: d.querySelectorAll('form, button').length, styles: [...d.querySelectorAll('#output style')].filter((e) => /#app|body/.test(e.textContent)).length, h2: d.querySelectorAll('#output h2').length }`)
      assert(/default-src 'none'/.test(seen.policy) && /form-action 'none'/.test(seen.policy) && !/script-src/.test(seen.policy), `the frame's policy: ${seen.policy}`)
      assertEq(seen.forms, 0, 'forms in the frame')
      assert(seen.styles >= 3 && seen.h2 > 10, `the article in the frame: ${JSON.stringify(seen)}`)
      assertEq(await js(OUTSIDE), outsideBefore, 'the page outside the frame')
      // The page's hidden copy of the article (what copy and export read) restyles nothing either.
      assertEq(await js('return [...document.querySelectorAll("#output style")].filter((e) => /#app|body/.test(e.textContent)).length >= 3'), true, 'the hidden copy holds the article\'s style elements')
      // A link of the article, clicked in the frame, is caught by the page (which hands it to the
      // system; this one, a relative address, it refuses with a message) and the frame stays.
      const link = await js(`const f = document.querySelector('.cq-large-doc__frame'), a = [...f.contentDocument.querySelectorAll('#output a')].find((e) => e.textContent === '另一篇')
        a.scrollIntoView({ block: 'center' }); const fr = f.getBoundingClientRect(), r = a.getBoundingClientRect()
        return { x: fr.left + r.left + r.width / 2, y: fr.top + r.top + r.height / 2 }`)
      await clickAt(link.x, link.y)
      await eventually(async () => js('return (document.querySelector(".cq-toast-host")?.innerText || "").includes("打开链接失败")'), 'the refusal of the relative link', 30000).catch(async (e) => {
        const state = await js('const f = document.querySelector(".cq-large-doc__frame"); return { toasts: document.querySelector(".cq-toast-host")?.innerText, frame: f.contentWindow.location.href, h2: f.contentDocument?.querySelectorAll("#output h2").length, at: document.elementFromPoint(arguments[0], arguments[1])?.tagName }', [link.x, link.y])
        throw new Error(`${e.message}: ${JSON.stringify(state)} ${JSON.stringify(link)}`)
      })
      assertEq(await js('return document.querySelector(".cq-large-doc__frame").contentDocument.querySelectorAll("#output h2").length > 10'), true, 'the frame still shows the article')
      assertEq(await requestsBefore(), [], 'requests of the frame and the hidden copy')
    })

    await test('content: a model reply with a form, style sheets and overlays is shown inert', async () => {
      assertEq(await useFakeProvider(driver, model.origin, 'sk-e2e-content'), true, 'provider settings saved')
      await js(`localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash'); localStorage.removeItem('cq:ai-creation-agent:sessions');
        window.__e2eOldPage = true; location.reload(); return true`)
      await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
      // A start lands on the AI page.
      await eventually(async () => js('return !!document.querySelector(\'#app [data-view="agent"] .cq-composer\')'), 'the AI page', 90000)
      const outsideHere = await js(OUTSIDE)
      model.replies.push(`回复开始。\n\n${FORM}\n\n<style>#app{display:none}</style>\n\n<style>@import url(${fake.origin}/css);</style>\n\n` +
        '<div class="cq-theme-transition-wordmark is-visible">伪造的对话框</div>\n\n<div style="position:fixed;inset:0;z-index:99999">覆盖层</div>\n\n回复结束。')
      await driver.clickWhenFree('.cq-sidebar__new')
      const input = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cq-composer__input textarea' })
      await driver.request('POST', driver.s(`/element/${input[Object.keys(input)[0]]}/value`), { text: '给我一段回复' })
      await driver.clickWhenFree('.cq-composer__send')
      await eventually(async () => js(`const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant .cq-message-text')
        const m = all[all.length - 1]; return !!m && m.textContent.includes('回复结束')`), 'the reply shown', 90000)
      const reply = await js(`const all = document.querySelectorAll('[data-view="agent"] .cq-message.is-assistant .cq-message-text'), m = all[all.length - 1]
        return { inert: m.querySelectorAll('form, button, input, style, [style], [class]:not(.cq-word)').length }`)
      assertEq(reply.inert, 0, 'forms, style sheets, style attributes and class names of the reply')
      assertEq(await js(OUTSIDE), outsideHere, 'the page outside the reply')
      const probe = await js(`const r = document.querySelector('.cq-composer__input textarea').getBoundingClientRect(); return [r.left + 10, r.top + 10]`)
      const seen = await js(reach('[...document.querySelectorAll(\'[data-view="agent"] .cq-message.is-assistant .cq-message-text\')].pop()'), [probe])
      assertEq(seen.covered, [], `points of the window covered by the reply (contain: ${seen.contain})`)
      assertEq(seen.outside, [], 'boxes of the reply outside it')
      assertEq(await requestsBefore(), [], 'requests of the reply')
    })
  } finally {
    // The received articles stay here: the window after starts on its own folder, with none of
    // them reopened.
    await js("Object.keys(localStorage).filter((k) => k.endsWith('cq_last_file')).forEach((k) => localStorage.removeItem(k)); return true").catch(() => {})
    await driver.deleteSession()
    fake.server.close()
    model.server.close()
  }
}
