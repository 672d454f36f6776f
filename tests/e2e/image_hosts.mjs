// End-to-end checks of image hosts in a window of its own: with no host chosen and no WeChat
// account a pasted image asks for a host instead of going anywhere, and a pasted image goes to a
// MinIO host on an S3 server on 127.0.0.1 that checks the request's signature; a custom upload
// script is shown before it runs and runs in a worker of its own.

import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadOnFolderToEditor } from './page_settled.mjs'

const ACCESS_KEY = 'e2e-access'
const SECRET_KEY = 'e2e-minio-secret'

const strictEncode = (s) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest()

/**
 * Checks a presigned S3 request the way an S3 server does (Signature Version 4, query form),
 * computed here from the secret key. Returns why it is refused, or null.
 */
function sigV4Problem(req, url, now) {
  const q = url.searchParams
  if (q.get('X-Amz-Algorithm') !== 'AWS4-HMAC-SHA256') return 'algorithm'
  const [key, day, region, service, terminal] = (q.get('X-Amz-Credential') || '').split('/')
  if (key !== ACCESS_KEY || service !== 's3' || terminal !== 'aws4_request') return 'credential'
  const stamp = q.get('X-Amz-Date') || ''
  if (!/^\d{8}T\d{6}Z$/.test(stamp) || stamp.slice(0, 8) !== day) return 'date'
  const signedAt = Date.parse(`${stamp.slice(0, 4)}-${stamp.slice(4, 6)}-${stamp.slice(6, 8)}T${stamp.slice(9, 11)}:${stamp.slice(11, 13)}:${stamp.slice(13, 15)}Z`)
  const expires = Number(q.get('X-Amz-Expires'))
  if (!(expires > 0 && expires <= 604800) || now > signedAt + expires * 1000 || now < signedAt - 900000) return 'expired'
  const signed = (q.get('X-Amz-SignedHeaders') || '').split(';')
  if (!signed.includes('host')) return 'host not signed'
  const params = [...q.entries()].filter(([k]) => k !== 'X-Amz-Signature').map(([k, v]) => `${strictEncode(k)}=${strictEncode(v)}`).sort()
  const canonical = [
    req.method,
    url.pathname,
    params.join('&'),
    signed.map((h) => `${h}:${String(req.headers[h] ?? '').trim()}\n`).join(''),
    signed.join(';'),
    'UNSIGNED-PAYLOAD',
  ].join('\n')
  const scope = `${day}/${region}/s3/aws4_request`
  const toSign = ['AWS4-HMAC-SHA256', stamp, scope, crypto.createHash('sha256').update(canonical).digest('hex')].join('\n')
  let k = hmac(`AWS4${SECRET_KEY}`, day)
  for (const part of [region, 's3', 'aws4_request']) k = hmac(k, part)
  const expected = hmac(k, toSign).toString('hex')
  const given = Buffer.from(q.get('X-Amz-Signature') || '', 'utf8')
  return given.length === expected.length && crypto.timingSafeEqual(given, Buffer.from(expected)) ? null : 'signature'
}

// An S3-compatible server: answers the page's CORS preflight, keeps signed PUTs and serves them back.
function startS3() {
  const objects = new Map()
  const refusals = []
  const accepted = []
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'GET, PUT', 'Access-Control-Allow-Headers': 'content-type' }
  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1')
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end()
      if (req.method === 'GET' && objects.has(url.pathname)) {
        const o = objects.get(url.pathname)
        return res.writeHead(200, { ...cors, 'Content-Type': o.type }).end(o.bytes)
      }
      if (req.method !== 'PUT') return res.writeHead(405, cors).end()
      const problem = sigV4Problem(req, url, Date.now())
      if (problem) {
        refusals.push(problem)
        return res.writeHead(403, cors).end(`<Error><Code>SignatureDoesNotMatch</Code><Message>${problem}</Message></Error>`)
      }
      accepted.push({ path: req.url, headers: { ...req.headers } })
      objects.set(url.pathname, { type: req.headers['content-type'], bytes: Buffer.concat(chunks) })
      res.writeHead(200, cors).end()
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, objects, refusals, accepted, port: server.address().port })))
}

/**
 * Takes the WeChat account's records out of the page's storage (with no chosen host, or the built-in
 * one, an account would take the uploads); resolves with the function that puts them back.
 */
export async function setAsideWechatAccount(driver) {
  const r = await driver.executeAsync(
    `const done = arguments[arguments.length - 1]
     const s = window.__CALDORA_AUTOMATION__.storage
     const keys = ['wechat_mp_config', 'mpConfig', 'wechat_push_config']
     Promise.all(keys.map((k) => s.get(k)))
       .then((values) => Promise.all(keys.map((k) => s.remove(k))).then(() => done({ ok: true, kept: keys.map((k, i) => [k, values[i]]) })))
       .catch((e) => done({ ok: false, error: String(e) }))`,
  )
  if (!r.ok) throw new Error(`setting the WeChat account aside: ${r.error}`)
  return () =>
    driver.executeAsync(
      `const done = arguments[arguments.length - 1]
       const s = window.__CALDORA_AUTOMATION__.storage
       Promise.all(arguments[0].filter(([, v]) => v !== null).map(([k, v]) => s.set(k, v))).then(() => done(true), () => done(false))`,
      [r.kept],
    )
}

export async function imageHostChecks({ test, driver, binary, assert, assertEq, eventually, env, here }) {
  const project = path.join(env.HOME, 'e2e-image-hosts')
  fs.mkdirSync(project, { recursive: true })
  const article = path.join(project, 'pictures.md')
  fs.writeFileSync(article, '# 配图\n\n')
  // No installation service for the built-in host in this window.
  const settingsFile = path.join(env.XDG_DATA_HOME, 'com.caldora.app', 'settings.json')
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true })
  const oldSettings = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile) : null
  fs.writeFileSync(settingsFile, '{}')

  const js = (script, args) => driver.execute(script, args)
  const click = (css) => driver.clickWhenFree(css)
  const editorText = () => js('return document.querySelector(".cm-content").textContent')
  const storage = async (calls) => {
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1]
       const s = window.__CALDORA_AUTOMATION__.storage
       Promise.all(arguments[0].map(([op, key, value]) => (op === 'set' ? s.set(key, value) : s.remove(key)))).then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }))`,
      [calls],
    )
    assert(r.ok, `storage: ${r.error}`)
  }
  // Pastes the small image a helper keeps on the clipboard into the editor.
  const pasteImage = async () => {
    const owner = spawn('/usr/bin/python3', [path.join(here, 'clipboard_image.py')], { env, stdio: ['ignore', 'pipe', 'inherit'] })
    await new Promise((resolve, reject) => {
      owner.stdout.on('data', (d) => String(d).includes('ready') && resolve())
      owner.on('exit', (code) => reject(new Error(`clipboard helper ended with ${code}`)))
    })
    await click('.cm-content')
    await driver.actions([
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' }] },
    ])
    return owner
  }

  const s3 = await startS3()
  let started = false
  try {
    await test('image hosts: the editor opens on an article', async () => {
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      // On the folder with no file reopened: a file the window before left open would bring its
      // own folder back.
      await reloadOnFolderToEditor(driver, eventually, project)
      // The tree may be drawn again while it fills, so the entry is looked up at each try.
      await eventually(async () => {
        await driver.clickWhenFree(`[data-testid="folder-tree"] [data-path="${article}"]`, 5000).catch(() => {})
        return (await editorText()).includes('配图')
      }, 'the article in the editor')
    })
    if (!started) return

    await test('image hosts: with no host chosen and no WeChat account, a pasted image asks for a host', async () => {
      await storage([['remove', 'imgHost']])
      const restoreAccount = await setAsideWechatAccount(driver)
      const before = await editorText()
      const owner = await pasteImage()
      try {
        await eventually(async () => js('return document.body.innerText.includes("尚未选择图床，请在「设置 -> 图床配置」中选择并配置图床")'), 'the question for a host', 30000)
        assertEq(await editorText(), before, 'the text')
        assert(!(await js('return document.body.innerText')).includes('内置图床上传失败'), 'nothing sent to a built-in service')
        // The settings open on the image hosts, where the writer picks one.
        await eventually(async () => js('const b = document.querySelector("[data-testid=agent-settings-dialog] nav button.is-active"); return b && b.dataset.settingsCategory === "editor-settings:image-host"'), 'the image-host settings', 30000)
        // The question's toast can cover the close button; the button itself is what closes.
        await js('document.querySelector(".cq-agent-settings__close").click(); return true')
        await eventually(async () => js('return !document.querySelector("[data-testid=agent-settings-dialog]")'), 'the settings to close')
      } finally {
        owner.kill('SIGTERM')
        await restoreAccount()
      }
    })

    await test('image hosts: a pasted image goes to a MinIO host whose server checks the signature, and its address is inserted', async () => {
      const config = JSON.stringify({ endpoint: '127.0.0.1', port: String(s3.port), useSSL: false, bucket: 'pics', accessKey: ACCESS_KEY, secretKey: SECRET_KEY })
      await storage([['set', 'imgHost', 'minio'], ['set', 'minioConfig', config]])
      assertEq(await js("return localStorage.getItem('minioConfig')"), null, 'the host record is not in local storage')
      const owner = await pasteImage()
      try {
        const address = new RegExp(`!\\[\\]\\((http://127\\.0\\.0\\.1:${s3.port}/pics/\\d+-[0-9a-f-]{36}\\.png)\\)`)
        const url = await eventually(async () => address.exec(await editorText())?.[1], 'the uploaded address in the text', 30000)
        assertEq(s3.refusals, [], 'refused requests')
        const stored = s3.objects.get(new URL(url).pathname)
        assert(stored, `the inserted address names a stored object: ${url}`)
        assertEq([stored.type, stored.bytes.subarray(1, 4).toString()], ['image/png', 'PNG'], 'the stored object')
        // The address serves the image: the preview shows it.
        await eventually(async () => js('const i = document.querySelector(`#output img[src="${arguments[0]}"]`); return !!i && i.complete && i.naturalWidth > 0', [url]), 'the image in the preview', 30000)
        assert(!(await js('return document.body.innerText')).includes(SECRET_KEY), 'the secret is not shown')
        // The server does check: the same signed address with another content type is refused.
        const { 'content-length': _length, ...headers } = s3.accepted[0].headers
        const replay = await new Promise((resolve, reject) => {
          const r = http.request({ host: '127.0.0.1', port: s3.port, method: 'PUT', path: s3.accepted[0].path, headers: { ...headers, 'content-type': 'image/gif' } }, (res) => {
            res.resume()
            res.on('end', () => resolve(res.statusCode))
          })
          r.on('error', reject)
          r.end('GIF89a')
        })
        assertEq([replay, s3.refusals], [403, ['signature']], 'a replay with another content type')
      } finally {
        owner.kill('SIGTERM')
      }
    })

    await test('image hosts: " 上传图片 " opens the upload dialog on the chosen host, and a picked image goes to it and into the text', async () => {
      // A 1×1 PNG picked from disk, as the writer would in the file chooser.
      const picked = path.join(project, 'picked.png')
      fs.writeFileSync(picked, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==', 'base64'))
      const stored = s3.objects.size
      const refused = s3.refusals.length
      const before = await editorText()
      await eventually(async () => {
        if (await js('return !!document.querySelector("[data-testid=upload-image-dialog]")')) return true
        await js(`const el = document.querySelector("[data-view=editor] .cm-content"); const r = el.getBoundingClientRect()
          el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10 })); return true`)
        const item = await js('return [...document.querySelectorAll("[data-testid=editor-context-menu] button")].findIndex((b) => b.textContent.trim() === "上传图片")')
        if (item >= 0) await click(`[data-testid=editor-context-menu] button:nth-of-type(${item + 1})`).catch(() => {})
        return false
      }, 'the upload dialog')
      const dialog = await js(`const d = document.querySelector("[data-testid=upload-image-dialog]")
        return { tabs: [...d.querySelectorAll(".n-tabs-tab")].map((t) => t.textContent.trim()), host: d.querySelector("[data-testid=upload-image-host]")?.textContent.trim() }`)
      assertEq([dialog.tabs[0], dialog.host], ['选择上传', 'MinIO'], 'the first tab and the chosen host')
      assert(dialog.tabs.includes('MinIO'), `a tab per host: ${dialog.tabs}`)
      // The dialog shows the uploaded image for a second: note each one it shows.
      await js(`window.__e2eShownUploads = []
        new MutationObserver(() => document.querySelectorAll("[data-testid=upload-image-done]").forEach((i) => window.__e2eShownUploads.push(i.getAttribute("src"))))
          .observe(document.querySelector("[data-testid=upload-image-dialog]"), { childList: true, subtree: true, attributes: true }); return true`)
      const input = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '[data-testid=upload-image-input]' })
      await driver.request('POST', driver.s(`/element/${input[Object.keys(input)[0]]}/value`), { text: picked })
      const address = new RegExp(`!\\[[^\\]]*\\]\\((http://127\\.0\\.0\\.1:${s3.port}/pics/[^)\\s]+\\.png)\\)`, 'g')
      const url = await eventually(async () => [...(await editorText()).matchAll(address)].map((m) => m[1]).find((u) => !before.includes(u)), 'the uploaded address in the text', 30000)
      assertEq([s3.objects.size, s3.refusals.length], [stored + 1, refused], 'objects stored, refused requests')
      assert(s3.objects.get(new URL(url).pathname), `the inserted address names a stored object: ${url}`)
      await eventually(async () => js('return window.__e2eShownUploads.includes(arguments[0])', [url]), 'the uploaded image shown in the dialog', 30000)
      await js('document.querySelector("[data-testid=upload-image-dialog] .n-card-header__close").click(); return true')
      await eventually(async () => js('return !document.querySelector("[data-testid=upload-image-dialog]")'), 'the dialog to close')
    })

    await test('image hosts: a custom upload script asks showing its text, then runs in a worker of its own and uploads', async () => {
      const received = []
      const custom = http.createServer((req, res) => {
        const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'POST, OPTIONS' }
        if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end()
        const chunks = []
        req.on('data', (c) => chunks.push(c))
        req.on('end', () => {
          received.push({ url: req.url, origin: req.headers.origin, type: req.headers['content-type'], bytes: Buffer.concat(chunks) })
          res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ url: `https://img.test/custom/${received.length}.png` }))
        })
      })
      await new Promise((resolve) => custom.listen(0, '127.0.0.1', resolve))
      const script = [
        '// e2e: uploads the image to the test server',
        `const res = await CUSTOM_ARG.util.fetch('http://127.0.0.1:${custom.address().port}/up?name=' + encodeURIComponent(CUSTOM_ARG.file.name), { method: 'POST', body: CUSTOM_ARG.file })`,
        'const body = await res.json()',
        "CUSTOM_ARG.okCb(body.url + '?page=' + (typeof window === 'undefined' ? 'none' : 'app') + '&ipc=' + (typeof __CALDORA_IPC__ === 'undefined' ? 'none' : 'yes'))",
      ].join('\n')
      await storage([['set', 'imgHost', 'formCustom'], ['set', 'formCustomConfig', JSON.stringify({ formCustom: script })], ['remove', 'formCustomApprovedScript']])
      const owner = await pasteImage()
      try {
        const shown = await eventually(async () => js('return document.querySelector("[data-testid=custom-script-question] [data-testid=detail-question-text]")?.textContent ?? null'), 'the question showing the script', 30000)
        assertEq(shown, script, 'the script shown whole')
        const look = await js('const s = getComputedStyle(document.querySelector("[data-testid=detail-question-text]")); return [s.overflowY, /mono/i.test(s.fontFamily)]')
        assertEq(look, ['auto', true], 'scrollable, in a monospace face')
        assertEq(received, [], 'nothing sent before the answer')
        await js('Array.from(document.querySelectorAll(".n-dialog .n-button")).find((b) => b.textContent.includes("运行脚本")).click(); return true')
        await eventually(async () => (await editorText()).includes('https://img.test/custom/1.png'), `the uploaded address in the text (page said ${JSON.stringify(await js('return document.body.innerText.slice(-400)'))})`, 30000)
        assert((await editorText()).includes('https://img.test/custom/1.png?page=none&ipc=none'), `the script ran outside the page: ${await editorText()}`)
        assertEq([received.length, received[0].type, received[0].bytes.subarray(1, 4).toString()], [1, 'image/png', 'PNG'], 'the uploaded image')
      } finally {
        owner.kill('SIGTERM')
        custom.close()
      }
    })
  } finally {
    s3.server.close()
    if (oldSettings) fs.writeFileSync(settingsFile, oldSettings)
    else fs.rmSync(settingsFile, { force: true })
    if (started) {
      await storage([['remove', 'imgHost'], ['remove', 'minioConfig'], ['remove', 'formCustomConfig'], ['remove', 'formCustomApprovedScript']]).catch(() => {})
      await driver.deleteSession()
    }
  }
}
