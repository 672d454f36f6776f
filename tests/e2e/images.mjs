// End-to-end checks of AI images in a window of its own, whose core runs under the test rig with
// the SiliconFlow service on 127.0.0.1: its key is entered in the "AI 生图" settings, the
// sidebar's "AI 生图" makes an image with it, the image goes into the article, and after a reload
// it is in the history, read back from its file in the data folder.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { WebDriver, freePort } from './webdriver.mjs'
import { reloadToEditor } from './page_settled.mjs'
import { bodyText } from './request_body.mjs'

// A real (tiny) PNG, as the service sends it: Base64 without a data-URL prefix.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwH4QZYAwAR8oH+WdZbrcAAAAASUVORK5CYII='
const KEY = 'sf-e2e-key-0123456789'


// SiliconFlow's image API as far as generation uses it; the page calls it directly, so it answers
// the CORS preflight too.
function startFakeSiliconFlow() {
  const seen = []
  const server = http.createServer(async (req, res) => {
    const cors = { 'access-control-allow-origin': req.headers.origin || '*', 'access-control-allow-headers': 'authorization, content-type', 'access-control-allow-methods': 'POST, OPTIONS' }
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end()
    const raw = await bodyText(req)
    seen.push({ method: req.method, path: req.url, auth: req.headers.authorization, body: raw ? JSON.parse(raw) : null })
    if (req.method !== 'POST' || req.url !== '/v1/images/generations') return void res.writeHead(404, cors).end('{}')
    if (req.headers.authorization !== `Bearer ${KEY}`) return void res.writeHead(401, { ...cors, 'content-type': 'application/json' }).end('{"message":"Invalid token"}')
    res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ images: [{ url: PNG }], timings: { inference: 1 } }))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })))
}

export async function imageGenChecks({ test, binary, assert, assertEq, eventually, env }) {
  const fake = await startFakeSiliconFlow()
  const rigFile = path.join(env.HOME, 'images-rig.json')
  fs.writeFileSync(rigFile, JSON.stringify({ endpoints: { 'images.siliconflow-image': fake.origin } }))
  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...env, CALDORA_TEST_CONFIG: rigFile }, stdio: ['ignore', 'inherit', 'inherit'] })
  const driver = new WebDriver(`http://127.0.0.1:${port}`)
  const js = (script, args) => driver.execute(script, args)
  const click = async (css) => {
    await eventually(async () => js('return document.getAnimations().every((a) => a.playState !== "running")'), 'the page to stand still', 30000)
    await driver.clickWhenFree(css)
  }
  // The sidebar's entry; under load a click during a transition can be missed, so it is repeated.
  const openDialog = () =>
    eventually(async () => {
      if (await js('return !!document.querySelector("[data-testid=ai-image-dialog]")')) return true
      await js('[...document.querySelectorAll(".cq-sidebar__bottom button")].find((b) => b.textContent.trim() === "AI 生图")?.click()')
      return false
    }, 'the image dialog')
  const doc = () => js('return window.__CALDORA_AUTOMATION__.pinia._s.get("editor").editor.state.doc.toString()')

  let started = false
  try {
    await test('images: a window with the image service chosen', async () => {
      await driver.waitReady()
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!window.__CALDORA_AUTOMATION__'), 'the page')
      // The keyring outlives a run of the checks: start without a key.
      const gone = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_AUTOMATION__.storage.remove('openai_image_key_siliconflow-image').then(() => done('ok'), (e) => done(String(e)))`)
      assertEq(gone, 'ok', 'no key left from an earlier run')
      await reloadToEditor(driver, eventually, `localStorage.setItem('cq_onboarding_completed', 'true')
        localStorage.setItem('openai_image_type', 'siliconflow-image'); localStorage.setItem('openai_image_model_siliconflow-image', 'Kwai-Kolors/Kolors')
        localStorage.setItem('openai_image_size', '768x1024'); localStorage.removeItem('MD__aiImageHistory');`)
    })
    if (!started) return

    await test('images: the key is entered in the AI 生图 settings and kept in the keyring', async () => {
      await js('window.__CALDORA_AUTOMATION__.pinia._s.get("ui").openAgentSettingsPanel("editor-settings:ai-image")')
      await eventually(async () => js('return !!document.querySelector("[data-testid=ai-image-key] input")'), 'the AI image settings', 30000)
      const endpoint = await js('return document.querySelector("[data-testid=ai-image-endpoint] input").value')
      assertEq(endpoint, `${fake.origin}/v1`, 'the service endpoint named by the installation')
      await click('[data-testid="ai-image-save"]')
      await eventually(async () => js('return document.querySelector("[data-testid=ai-image-message]")?.textContent === "❌ 请输入 API Key"'), 'the missing key named')
      await js(`const i = document.querySelector('[data-testid=ai-image-key] input'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }))`, [` ${KEY} `])
      await click('[data-testid="ai-image-save"]')
      await eventually(async () => js('return document.querySelector("[data-testid=ai-image-message]")?.textContent === "✅ 配置已保存"'), 'the saved message')
      const kept = await eventually(async () => driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:credentials|get', { key: 'openai_image_key_siliconflow-image' }).then(done, (e) => done('failed: ' + e))`), 'the key in the keyring')
      assertEq(kept, KEY, 'the trimmed key in the keyring')
      const plain = await js('return JSON.stringify(Object.entries(localStorage))')
      assert(!plain.includes(KEY), 'the key is not in local storage')
      await js('document.querySelector(".cq-agent-settings__close").click(); return true')
      await eventually(async () => js('return !document.querySelector("[data-testid=agent-settings-dialog]")'), 'the settings closed')
    })

    await test('images: the sidebar entry generates an image and puts it into the article', async () => {
      await js('const s = window.__CALDORA_AUTOMATION__.pinia._s.get("editor"); s.importContent("# 图文\\n\\n正文。\\n")')
      await openDialog()
      await eventually(async () => js('return document.querySelector("[data-testid=ai-image-dialog-size]")?.innerText.includes("768x1024")'), 'the stored size shown')
      await js(`const t = document.querySelector('[data-testid=ai-image-prompt] textarea'); t.value = arguments[0]; t.dispatchEvent(new Event('input', { bubbles: true }))`, ['水彩画风格的 山间小屋'])
      await click('[data-testid="ai-image-generate"]')
      await eventually(async () => js('return !!document.querySelector("[data-testid=ai-image-result]")'), 'the generated image', 60000)
      assertEq(fake.seen.map((r) => [r.method, r.path, r.auth]), [['POST', '/v1/images/generations', `Bearer ${KEY}`]], 'one request with the key')
      assertEq(fake.seen[0].body, { model: 'Kwai-Kolors/Kolors', prompt: '水彩画风格的 山间小屋', image_size: '768x1024', batch_size: 1, num_inference_steps: 20, guidance_scale: 7.5 }, 'the request body')
      await click('[data-testid="ai-image-insert"]')
      await eventually(async () => (await doc()).includes(`![](data:image/png;base64,${PNG})`), 'the image in the article')
      await eventually(async () => js('return !document.querySelector("[data-testid=ai-image-dialog]")'), 'the dialog closed')
      await eventually(async () => js('return [...document.querySelectorAll("#output img")].some((i) => i.src.startsWith("data:image/png") && i.naturalWidth === 2)'), 'the image in the preview')
    })

    await test('images: the history keeps the image as a file and shows it after a reload', async () => {
      const stored = await js('return localStorage.getItem("MD__aiImageHistory")')
      assert(stored && !stored.includes('base64'), `no image data in local storage: ${String(stored).slice(0, 200)}`)
      const [entry] = JSON.parse(stored)
      assert(entry.file && entry.file.includes('ai-images'), `a file path: ${entry.file}`)
      assertEq(fs.readFileSync(entry.file).toString('base64'), PNG, 'the file holds the image')
      assertEq(entry.expiresAt - entry.timestamp, 3600000, 'SiliconFlow images expire after an hour')

      await reloadToEditor(driver, eventually)
      await openDialog()
      await click('[data-testid="ai-image-history-open"]')
      await eventually(async () => js('return document.querySelectorAll("[data-testid=ai-image-history-entry]").length === 1'), 'one history entry')
      const row = await js('return document.querySelector("[data-testid=ai-image-history-entry]").innerText')
      assert(row.includes('水彩画风格的 山间小屋') && row.includes('768x1024') && row.includes('后失效'), row)
      await eventually(async () => js('const i = document.querySelector("[data-testid=ai-image-history-entry] img"); return !!i && i.src.startsWith("blob:") && i.naturalWidth === 2'), 'the image read from its file')
      assertEq(fake.seen.length, 1, 'no further request')
    })
  } finally {
    if (started) await driver.deleteSession()
    driverProcess.kill('SIGTERM')
    fake.server.close()
  }
}
