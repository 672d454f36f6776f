// End-to-end checks of publishing to a WeChat Official Account, in the real window against a fake
// WeChat API on 127.0.0.1 that the account names as its proxy origin: the account configured and
// tested, an article with two images and a chosen cover sent as a draft, then published.
// The application runs under the test rig, so no request can leave this machine, and the
// desktop's web browser is a recorder of the addresses it is asked to open.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { WebDriver, freePort } from './webdriver.mjs'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'
import { reloadToEditor } from './page_settled.mjs'
import { saveScreen } from './screen.mjs'

// 1x1 PNGs of different colours: two for the article, one as the cover.
const PNGS = [
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPj/HwADBwIAMCbHYQAAAABJRU5ErkJggg==',
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
].map((b) => Buffer.from(b, 'base64'))

const SECRET = 'e2e-app-secret-0123456789abcdef'


// The WeChat API as far as publishing uses it; every request is recorded in order.
function startFakeWechat() {
  const seen = []
  let images = 0
  let polls = 0
  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const body = Buffer.concat(chunks)
      const url = new URL(req.url, 'http://fake')
      const entry = { line: `${req.method} ${url.pathname}`, token: url.searchParams.get('access_token'), body }
      seen.push(entry)
      const send = (value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify(value))
      }
      switch (url.pathname) {
        case '/cgi-bin/stable_token': {
          const asked = JSON.parse(body.toString('utf8'))
          if (asked.appid !== 'wxe2e0123456789ab' || asked.secret !== SECRET) return send({ errcode: 40125, errmsg: 'invalid appsecret' })
          return send({ access_token: `TOKEN-${seen.length}`, expires_in: 7200 })
        }
        case '/cgi-bin/account/getaccountbasicinfo':
          return send({ nickname: '林间小记', account_type: 2, wx_verify_info: { qualification_verify: true }, principal_name: '林间文化传媒有限公司', signature_info: { signature: ' 写字的地方 ' } })
        case '/cgi-bin/material/add_material':
          return send({ media_id: 'COVER_MEDIA', url: 'http://mmbiz.qpic.cn/cover/0' })
        case '/cgi-bin/media/uploadimg':
          images += 1
          return send({ url: `http://mmbiz.qpic.cn/e2e/${images}/0?wx_fmt=png` })
        case '/cgi-bin/draft/add':
          return send({ media_id: 'DRAFT_MEDIA' })
        case '/cgi-bin/draft/get':
          return send({ news_item: [{ title: 't', url: `http://127.0.0.1:${server.address().port}/s/preview-draft` }] })
        case '/cgi-bin/freepublish/submit':
          return send({ errcode: 0, errmsg: 'ok', publish_id: 2247483647 })
        case '/cgi-bin/freepublish/get':
          polls += 1
          return send(polls < 2 ? { publish_id: '2247483647', publish_status: 1 } : {
            publish_id: '2247483647',
            publish_status: 0,
            article_detail: { count: 1, item: [{ idx: 1, article_url: `http://127.0.0.1:${server.address().port}/s/article` }] },
          })
        default:
          res.writeHead(404)
          res.end()
      }
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })))
}

export async function publishingChecks({ test: runCheck, binary, assert, assertEq, eventually, env, artefacts }) {
  const project = path.join(env.HOME, 'e2e-publish')
  fs.mkdirSync(path.join(project, 'images'), { recursive: true })
  const articleFile = path.join(project, 'article.md')
  fs.writeFileSync(path.join(project, 'images', 'one.png'), PNGS[0])
  fs.writeFileSync(path.join(project, 'images', 'two.png'), PNGS[1])
  fs.writeFileSync(articleFile, '# 发布测试：Rust vs C++\n\n质能方程 $E=mc^2$ 写在行内。\n\n![一](images/one.png)\n\n中间一段。\n\n![二](images/two.png)\n')

  const wechat = await startFakeWechat()
  const rigFile = path.join(env.HOME, 'publishing-rig.json')
  // The direct WeChat origin is the fake too, so nothing could leave this machine either way.
  fs.writeFileSync(rigFile, JSON.stringify({ endpoints: { 'wechat.api': wechat.origin } }))

  // The desktop's web browser: a recorder of the addresses it is asked to open.
  const opened = path.join(env.HOME, 'opened-urls.txt')
  const apps = path.join(env.XDG_DATA_HOME, 'applications')
  fs.mkdirSync(apps, { recursive: true })
  const recorder = path.join(env.HOME, 'e2e-browser.sh')
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 })
  fs.writeFileSync(path.join(apps, 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`)
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true })
  const mimeapps = path.join(env.XDG_CONFIG_HOME, 'mimeapps.list')
  const oldMimeapps = fs.existsSync(mimeapps) ? fs.readFileSync(mimeapps) : null
  fs.writeFileSync(mimeapps, '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n')
  const openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [])

  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...env, CALDORA_TEST_CONFIG: rigFile }, stdio: ['ignore', 'inherit', 'inherit'] })
  const driver = new WebDriver(`http://127.0.0.1:${port}`)
  const js = (script, args) => driver.execute(script, args)
  // A dialog still growing in moves its buttons between aiming and clicking: wait until nothing moves.
  const click = async (css) => {
    await eventually(async () => js('return document.getAnimations().every((a) => a.playState !== "running")'), 'the page to stand still', 30000)
    await driver.clickWhenFree(css)
  }
  const typeInto = async (css, text) => {
    const el = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
    const id = el[Object.keys(el)[0]]
    await driver.request('POST', driver.s(`/element/${id}/clear`), {})
    await driver.request('POST', driver.s(`/element/${id}/value`), { text })
  }
  const toasts = () => js('return document.querySelector(".cq-toast-host")?.innerText || ""')
  const requests = (from) => wechat.seen.slice(from).map((r) => r.line)

  // A failed check leaves what the window showed.
  let failures = 0
  const test = (name, fn) =>
    runCheck(name, async () => {
      try {
        await fn()
      } catch (e) {
        failures += 1
        const state = await js(`return JSON.stringify({ hosts: document.querySelectorAll('.cq-publishing-host').length,
          push: document.querySelectorAll('[data-testid=wechat-push-dialog]').length, account: document.querySelectorAll('[data-testid=wechat-account-dialog]').length })`).catch(() => '')
        e.message += ` [${state}]`
        if (artefacts) saveScreen(path.join(artefacts, `publishing-failure-${failures}.png`))
        throw e
      }
    })

  let started = false
  try {
    await test('publishing: the editor opens on an article with two images', async () => {
      await driver.waitReady()
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      // The keyring outlives a run of the checks: start without an account (the page reads it on load).
      for (const key of ['wechat_mp_config', 'mpConfig']) {
        const gone = await driver.executeAsync(`const done = arguments[arguments.length - 1]
          window.__CALDORA_IPC__.invoke('plugin:credentials|delete', { key: arguments[0] }).then(() => done('ok'), (e) => done(String(e)))`, [key])
        assertEq(gone, 'ok', `no ${key} in the keyring`)
      }
      // The file last open in an earlier check's project would take its folder along when reopened.
      await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]); Object.keys(localStorage).filter((k) => k.endsWith('cq_last_file')).forEach((k) => localStorage.removeItem(k));", [project])
      await eventually(async () => js('return !!document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}"]`)', [articleFile]), 'the article listed')
      await click(`[data-testid="folder-tree"] [data-path="${articleFile}"]`)
      await eventually(async () => js('return document.querySelectorAll("#output img").length === 2 && !!document.querySelector("#output .katex-inline svg")'), 'the article typeset')
    })
    if (!started) return

    await test('publishing: without an account the dialog says so and leads to the account settings', async () => {
      await click('[data-testid="titlebar-wechat-push"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-push-no-account]")?.innerText || ""'), 'the missing account notice')
      const notice = await js('return document.querySelector("[data-testid=wechat-push-no-account]").innerText')
      assert(notice.includes('请先在「设置 -> 公众号配置」中填写 AppID/AppSecret。'), notice)
      // A click while the dialog still moves in can miss the button; it is tried until the account opens.
      await eventually(async () => {
        if (await js('const f = document.querySelector("[data-testid=wechat-appid]"); return !!f && !f.disabled')) return true
        if (await js('return !!document.querySelector("[data-testid=wechat-push-open-settings]")')) await click('[data-testid="wechat-push-open-settings"]').catch(() => {})
        return false
      }, 'the account fields')
    })

    await test('publishing: the account is configured, tested and its secret kept in the keyring', async () => {
      await typeInto('[data-testid="wechat-appid"]', ' wxe2e0123456789ab\u200B ')
      await typeInto('[data-testid="wechat-appsecret"]', SECRET)
      await typeInto('[data-testid="wechat-proxy"]', `${wechat.origin}/`)
      const before = wechat.seen.length
      await click('[data-testid="wechat-fetch-account"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-account-nickname]")?.textContent === "林间小记"'), 'the account card')
      assertEq(requests(before), ['POST /cgi-bin/stable_token', 'POST /cgi-bin/account/getaccountbasicinfo'], 'requests of the account test')
      const card = await js('return document.querySelector("[data-testid=wechat-account-card]").innerText')
      assert(card.includes('服务号 · 已认证') && card.includes('主体：林间文化传媒有限公司') && card.includes('简介：写字的地方'), card)
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-author]").value === "林间小记"'), 'the author filled from the nickname')
      await click('[data-testid="wechat-save"]')
      await eventually(async () => (await toasts()).includes('配置已保存'), 'the saved notice')
      const plain = await js('return JSON.stringify(Object.entries(localStorage))')
      assert(!plain.includes(SECRET), 'the secret is not in local storage')
      const stored = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:credentials|get', { key: 'wechat_mp_config' }).then(done, (e) => done('failed: ' + e))`)
      assertEq(JSON.parse(stored), { appId: 'wxe2e0123456789ab', appSecret: SECRET, proxyOrigin: wechat.origin, author: '林间小记' }, 'the stored account')
      await js('document.querySelector("[data-testid=wechat-account-dialog] .n-base-close")?.click()')
      await eventually(async () => js('return !document.querySelector("[data-testid=wechat-account-dialog]")'), 'the account dialog closed')
    })

    await test('publishing: an article with two images and a chosen cover becomes a draft', async () => {
      await click('[data-testid="titlebar-wechat-push"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-push-dialog] [data-testid=wechat-account-nickname]")?.textContent === "林间小记"'), 'the account in the dialog')
      assertEq(await js('return document.querySelector("[data-testid=wechat-push-title]").value'), '发布测试：Rust vs C++', 'the proposed title')
      assertEq(await js('return document.querySelector("[data-testid=wechat-push-author]").value'), '林间小记', 'the default author')
      // The user picks the cover in the file chooser; here the chosen file is handed to the same input.
      await js(`const input = document.querySelector('[data-testid=wechat-push-cover]')
        const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))
        const chosen = new DataTransfer()
        chosen.items.add(new File([bytes], 'cover.png', { type: 'image/png' }))
        input.files = chosen.files
        input.dispatchEvent(new Event('change', { bubbles: true }))`, [PNGS[2].toString('base64')])
      await eventually(async () => js('return !!document.querySelector(".cq-push__thumb")'), 'the cover thumbnail')
      const before = wechat.seen.length
      await click('[data-testid="wechat-push-submit"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-publish-log]")?.dataset.state === "success"'), 'the draft created', 120000).catch(async (e) => {
        throw new Error(`${e.message}: ${await js('return document.querySelector("[data-testid=wechat-publish-log]")?.innerText || ""')} ${await toasts()}`)
      })
      assertEq(requests(before), [
        'POST /cgi-bin/stable_token',
        'POST /cgi-bin/material/add_material',
        'POST /cgi-bin/media/uploadimg',
        'POST /cgi-bin/media/uploadimg',
        'POST /cgi-bin/draft/add',
        'POST /cgi-bin/draft/get',
      ], 'requests of the draft')
      const run = wechat.seen.slice(before)
      const token = run.slice(1).map((r) => r.token)
      assert(token.every((t) => t === token[0] && t.startsWith('TOKEN-')), `one fresh token for the run: ${token}`)
      assert(run[1].body.includes(PNGS[2]) && run[2].body.includes(PNGS[0]) && run[3].body.includes(PNGS[1]), 'cover, then the images in order')
      const draft = JSON.parse(run[4].body.toString('utf8')).articles[0]
      assertEq([draft.title, draft.author, draft.thumb_media_id, draft.article_type], ['发布测试：Rust vs C++', '林间小记', 'COVER_MEDIA', 'news'], 'the article record')
      const content = draft.content
      assert(content.includes('src="https://mmbiz.qpic.cn/e2e/1/0?wx_fmt=png"') && content.includes('src="https://mmbiz.qpic.cn/e2e/2/0?wx_fmt=png"'), `rewritten images: ${content.slice(0, 400)}`)
      assert(!content.includes('data:image'), 'no image left inline')
      assert(!content.includes('<style') && !content.includes('var('), 'no style sheet, no variables')
      assert(/<svg[\s>]/.test(content) && !content.includes('E=mc^2'), 'math as SVG')
      const log = await js('return document.querySelector("[data-testid=wechat-publish-log]").innerText')
      assert(log.includes('草稿创建成功（media_id=DRAFT_MEDIA）') && log.includes(`草稿预览链接：${wechat.origin}/s/preview-draft`), log)
      assert((await toasts()).includes('发布到草稿箱成功'), 'the success notice')
      await eventually(async () => openedUrls().includes(`${wechat.origin}/s/preview-draft`), 'the preview opened in the browser')
      await click('[data-testid="wechat-publish-log-cancel"]')
      await eventually(async () => js('return !document.querySelector("[data-testid=wechat-publish-log]") && !document.querySelector("[data-testid=wechat-push-dialog]")'), 'the dialogs closed')
    })

    await test('publishing: "AI 摘要" streams the model\'s digest of the article, cleaned, into the field', async () => {
      const usage = { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 }
      const model = await startModelServer([[chunk({ role: 'assistant', content: '摘要：Rust 与 ' }), chunk({ content: 'C++ 的\n取舍' }), chunk({}, 'stop', usage)]])
      try {
        assertEq(await useFakeProvider(driver, model.origin, 'sk-e2e-digest'), true, 'provider settings stored')
        await click('[data-testid="titlebar-wechat-push"]')
        await eventually(async () => js('return !!document.querySelector("[data-testid=wechat-push-dialog] [data-testid=wechat-account-card]")'), 'the dialog with the account')
        await click('[data-testid="wechat-push-ai-digest"]')
        await eventually(async () => (await js('return document.querySelector("[data-testid=wechat-push-digest]").value')) === 'Rust与C++的取舍', 'the digest in its field')
        await eventually(async () => (await toasts()).includes('摘要已生成'), 'the digest notice')
        assertEq(model.requests.length, 1, 'model calls')
        const asked = JSON.stringify(model.requests[0].body.messages)
        assert(asked.includes('要求：输出不超过54个字（不含空格/换行）的摘要') && !asked.includes('发布测试：Rust vs C++'), 'the digest request, without the article\'s heading')
        await js('Array.from(document.querySelectorAll("[data-testid=wechat-push-dialog] button")).find((b) => b.textContent.trim() === "取消")?.click(); return true')
        await eventually(async () => js('return !document.querySelector("[data-testid=wechat-push-dialog]")'), 'the dialog closed')
      } finally {
        model.server.close()
      }
    })

    await test('publishing: the article is submitted and reported published', async () => {
      await click('[data-testid="titlebar-wechat-push"]')
      await eventually(async () => js('return !!document.querySelector("[data-testid=wechat-push-dialog] [data-testid=wechat-account-card]")'), 'the dialog with the account')
      await click('[data-testid="wechat-mode-publish"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-push-submit]").textContent.trim() === "一键发布"'), 'the publish mode')
      const before = wechat.seen.length
      await click('[data-testid="wechat-push-submit"]')
      await click('[data-testid="wechat-publish-confirm-ok"]')
      await eventually(async () => js('return document.querySelector("[data-testid=wechat-publish-log]")?.dataset.state === "success"'), 'the article published', 120000).catch(async (e) => {
        throw new Error(`${e.message}: ${await js('return document.querySelector("[data-testid=wechat-publish-log]")?.innerText || ""')}`)
      })
      assertEq(requests(before).slice(-4), ['POST /cgi-bin/stable_token', 'POST /cgi-bin/freepublish/submit', 'POST /cgi-bin/freepublish/get', 'POST /cgi-bin/freepublish/get'], 'requests of the submission')
      const log = await js('return document.querySelector("[data-testid=wechat-publish-log]").innerText')
      assert(log.includes('发布任务已提交（publish_id=2247483647）') && log.includes('发布中...（1/30）') && log.includes('正式发布成功'), log)
      assert((await toasts()).includes('一键发布成功'), 'the published notice')
      const audit = JSON.parse(await js('return localStorage.getItem("wechat_publish_audit_log")'))
      assertEq(audit.slice(0, 3).map((e) => [e.action, e.ok, e.source, e.publishId ?? null]), [
        ['publish_article', true, 'editor', '2247483647'],
        ['create_draft', true, 'editor', null],
        ['create_draft', true, 'editor', null],
      ], 'the publish log')
      assert(!JSON.stringify(audit).includes(SECRET) && !JSON.stringify(audit).includes('TOKEN-'), 'no secret or token in the publish log')
      await click('[data-testid="wechat-publish-open-result"]')
      await eventually(async () => openedUrls().includes(`${wechat.origin}/s/article`), 'the article opened in the browser')
    })
  } finally {
    if (started) await driver.deleteSession()
    driverProcess.kill('SIGTERM')
    wechat.server.close()
    if (oldMimeapps) fs.writeFileSync(mimeapps, oldMimeapps)
    else fs.rmSync(mimeapps, { force: true })
    fs.rmSync(path.join(apps, 'e2e-browser.desktop'), { force: true })
  }
}
