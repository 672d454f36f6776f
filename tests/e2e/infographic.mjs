// Official-account cards and infographics in the real window: the article's card draws in the
// preview, "工具库" leads to the infographic dialog, and an infographic written by a scripted model
// service on 127.0.0.1 renders, uploads to a built-in image service on 127.0.0.1 and shows in the
// article next to the card.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadOnFolderToEditor } from './page_settled.mjs'
import { chunk, startModelServer } from './fake_model_server.mjs'
import { setAsideWechatAccount } from './image_hosts.mjs'

// The built-in image service: keeps each uploaded file and serves it back under its name.
function startImageService() {
  const files = new Map()
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'GET, POST', 'Access-Control-Allow-Headers': '*' }
  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1')
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end()
      if (req.method === 'GET' && files.has(url.pathname)) return res.writeHead(200, { ...cors, 'Content-Type': 'image/png' }).end(files.get(url.pathname))
      if (req.method !== 'POST' || url.pathname !== '/api/caldora/upload/image') return res.writeHead(404, cors).end()
      const body = Buffer.concat(chunks)
      const boundary = `--${/boundary=(.+)$/.exec(req.headers['content-type'] || '')?.[1]}`
      const part = body.toString('latin1').split(boundary).find((p) => p.includes('name="file"')) || ''
      const name = /filename="([^"]+)"/.exec(part)?.[1] || 'upload.png'
      const bytes = Buffer.from(part.slice(part.indexOf('\r\n\r\n') + 4, part.lastIndexOf('\r\n')), 'latin1')
      files.set(`/img/${name}`, bytes)
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ code: 200, data: { url: `http://127.0.0.1:${server.address().port}/img/${name}` } }))
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, files, origin: `http://127.0.0.1:${server.address().port}` })))
}

const CARD =
  '<section class="mp_profile_iframe_wrp custom_select_card_wrp" nodeleaf=""><mp-common-profile class="mpprofile js_uneditable custom_select_card mp_profile_iframe" ' +
  'data-pluginname="mpprofile" data-id="MzA5" data-nickname="晚风书房" data-headimg="" data-signature="每周一篇读书笔记" data-service_type="2" data-verify_status="2"></mp-common-profile></section>'

const DSL = ['infographic list-row-simple-horizontal-arrow', 'data', '  title 三步复盘法', '  items', '    - label 计划', '      desc 写下目标', '    - label 执行', '      desc 记录过程', '    - label 复盘', '      desc 找出改进'].join('\n')

export async function infographicChecks({ test, driver, binary, assert, assertEq, eventually, env }) {
  const project = path.join(env.HOME, 'e2e-infographic')
  fs.mkdirSync(project, { recursive: true })
  const article = path.join(project, '名片.md')
  fs.writeFileSync(article, `# 读书会\n\n${CARD}\n\n欢迎关注。\n`)
  const images = await startImageService()
  const settingsFile = path.join(env.XDG_DATA_HOME, 'com.caldora.app', 'settings.json')
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true })
  const oldSettings = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile) : null
  fs.writeFileSync(settingsFile, JSON.stringify({ endpoints: { 'images.service': images.origin } }))

  const js = (script, args) => driver.execute(script, args)
  const store = (id) => `window.__CALDORA_AUTOMATION__.pinia._s.get('${id}')`
  const treeRow = `[data-testid="folder-tree"] [data-path="${article}"]`
  const cardText = (selector) => js(`return document.querySelector('#output mp-common-profile')?.shadowRoot?.querySelector(arguments[0])?.textContent ?? null`, [selector])
  // Clicks until the state is reached: under load a click during a dialog's transition can be lost.
  const clickUntil = (script, done, what) =>
    eventually(async () => {
      if (await js(done)) return true
      await js(script)
      return false
    }, what)

  let started = false
  await test('infographic: the window opens on the article with an account card', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    await reloadOnFolderToEditor(driver, eventually, project)
    await eventually(async () => js('return document.querySelector(arguments[0]) !== null', [treeRow]), 'the folder listing')
  })
  if (!started) return

  try {
    await test('infographic: the account card draws in the preview', async () => {
      await driver.clickWhenFree(treeRow)
      await eventually(async () => (await cardText('#js_a11y_wx_profile_nickname')) === '晚风书房', 'the drawn card')
      assertEq(await cardText('#js_a11y_wx_profile_desc'), '每周一篇读书笔记', 'description')
      assertEq(await cardText('#js_a11y_wx_profile_logo'), '服务号', 'footer')
      const badge = await js(`return document.querySelector('#output mp-common-profile').shadowRoot.querySelector('.wx_follow_verify').className`)
      assertEq(badge, 'wx_follow_verify show-verify-company', 'verification badge')
      const height = await js(`return document.querySelector('#output mp-common-profile').getBoundingClientRect().height`)
      assert(height > 40, `the card takes room in the preview (${height}px)`)
    })

    await test('infographic: 工具库 opens the tools dialog, whose entry opens the infographic dialog', async () => {
      await clickUntil(
        `document.querySelector('[data-testid="sidebar-more"]').click()`,
        `return !!document.querySelector('[data-testid="flyout-more"]')`,
        'the 更多 flyout',
      )
      await clickUntil(
        `[...document.querySelectorAll('[data-testid="flyout-more"] button')].find((b) => b.textContent.trim() === '工具库')?.click()`,
        `return !!document.querySelector('[data-testid="tools-dialog"]')`,
        'the tools dialog',
      )
      const text = await js(`return document.querySelector('[data-testid="tools-dialog"]').innerText`)
      for (const words of ['工具库', '常用工具合集', '信息图生成', '通过 AI 生成信息图并实时渲染预览', '关闭']) assert(text.includes(words), `tools dialog shows ${words}: ${text}`)
      await clickUntil(
        `document.querySelector('[data-testid="tools-infographic"]')?.click()`,
        `return !!document.querySelector('[data-testid="infographic-dialog"]') && !document.querySelector('[data-testid="tools-dialog"]')`,
        'the infographic dialog in place of the tools dialog',
      )
    })

    await test('infographic: a generated infographic previews, uploads and shows in the article', async () => {
      const answer = '好的，以下是信息图：\n```plain\n' + DSL + '\n```'
      const model = await startModelServer([[chunk({ role: 'assistant', content: answer.slice(0, 40) }), chunk({ content: answer.slice(40) }), chunk({}, 'stop')]])
      const restoreAccount = await setAsideWechatAccount(driver)
      try {
        const providers = [{ id: 'deepseek', apiKey: 'sk-e2e-infographic', enabled: true, protocol: 'openai-compatible', endpoint: model.origin, endpoints: { 'openai-compatible': model.origin } }]
        const saved = await driver.executeAsync(
          `const done = arguments[arguments.length - 1]
           const s = window.__CALDORA_AUTOMATION__.storage
           Promise.all([s.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] })), s.set('imgHost', 'default')])
             .then(() => done(true), (e) => done(String(e)))`,
          [providers],
        )
        assertEq(saved, true, 'settings stored')
        await js(`const area = document.querySelector('[data-testid="infographic-description"] textarea')
          area.value = '用三步展示复盘方法'; area.dispatchEvent(new Event('input', { bubbles: true })); return true`)
        // While a generation runs the button is "停止", so a repeated click cannot start a second one.
        await eventually(async () => model.requests.length > 0 || (await js(`document.querySelector('[data-testid="infographic-generate"]')?.click(); return false`)), 'the model asked')
        const prompt = JSON.stringify(model.requests[0].body.messages)
        assert(prompt.includes('用户需求：用三步展示复盘方法'), `the prompt ends with the request: ${prompt.slice(-200)}`)
        await eventually(async () => (await js(`return document.querySelector('[data-testid="infographic-status"]')?.textContent`)) === '信息图已生成', 'generated')
        const text = await js(`return document.querySelector('[data-testid="infographic-text"] textarea').value`)
        assertEq(text, DSL, 'the unwrapped description in the text box')
        await eventually(async () => js(`const box = document.querySelector('[data-testid="infographic-preview"]')
          return !!box.querySelector('svg') && box.textContent.includes('计划') && box.textContent.includes('复盘')`), 'the infographic drawn in the preview')
        const remote = await js(`return [...document.querySelectorAll('link[href^="http"]')].map((l) => l.href)`)
        assertEq(remote, [], 'style sheets fetched from elsewhere')

        await clickUntil(
          `document.querySelector('[data-testid="infographic-upload"]')?.click()`,
          `return document.querySelector('[data-testid="infographic-status"]')?.textContent !== '信息图已生成'`,
          'the upload started',
        )
        await eventually(async () => (await js(`return document.querySelector('[data-testid="infographic-status"]')?.textContent`)) === '已上传并复制 Markdown 链接', 'uploaded', 90000)
          .catch(async (e) => {
            throw new Error(`${e.message}: ${await js(`return document.querySelector('[data-testid="infographic-status"]')?.textContent`)}`)
          })
        assertEq(images.files.size, 1, 'one file uploaded')
        const [[name, bytes]] = [...images.files]
        assert(/^\/img\/infographic_\d+\.png$/.test(name), `file name ${name}`)
        assertEq(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'a PNG file')
        const copied = await driver.executeAsync(`const done = arguments[arguments.length - 1]
          window.__CALDORA_IPC__.invoke('plugin:clipboard-manager|read_text', {}).then(done, (e) => done(String(e)))`)
        const markdown = `![](${images.origin}${name})`
        assertEq(copied, markdown, 'the Markdown image on the clipboard')

        await clickUntil(
          `document.querySelector('[data-testid="infographic-dialog"] .n-base-close')?.click()`,
          `return !document.querySelector('[data-testid="infographic-dialog"]')`,
          'the dialog closed',
        )
        await js(`const editor = ${store('editor')}; editor.importContent(editor.getContent() + '\\n' + arguments[0] + '\\n'); return true`, [markdown])
        await eventually(async () => js(`const img = [...document.querySelectorAll('#output img')].find((i) => i.getAttribute('src') === arguments[0])
          return !!img && img.complete && img.naturalWidth > 100`, [`${images.origin}${name}`]), 'the uploaded infographic shown in the preview')
        assertEq(await cardText('#js_a11y_wx_profile_nickname'), '晚风书房', 'the card still drawn beside it')
      } finally {
        await restoreAccount().catch(() => {})
        model.server.close()
      }
    })
  } finally {
    images.server.close()
    if (oldSettings) fs.writeFileSync(settingsFile, oldSettings)
    else fs.rmSync(settingsFile, { force: true })
    await driver.deleteSession().catch(() => {})
  }
}
