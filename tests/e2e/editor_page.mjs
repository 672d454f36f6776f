// End-to-end checks of the editor page in a fresh application window: open a project folder,
// create a file, write Markdown, see it typeset, copy it for WeChat, save, reopen it.

import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadToEditor as reloadToEditorIn, reloadedPageSettled } from './page_settled.mjs'

export async function editorPageChecks({ test, driver, binary, assert, assertEq, eventually, env, here }) {
  const project = path.join(env.HOME, 'e2e-articles')
  fs.mkdirSync(project, { recursive: true })
  fs.writeFileSync(path.join(project, 'existing.md'), '# Existing\n')
  const heading = `Caldora e2e ${process.pid}`
  const file = path.join(project, '未命名文档.md')

  const find = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  const elementId = (el) => el[Object.keys(el)[0]]
  const click = (css) => driver.clickWhenFree(css)
  const typeInto = async (css, text) => driver.request('POST', driver.s(`/element/${elementId(await find(css))}/value`), { text })
  const js = (script, args) => driver.execute(script, args)
  // A dialog's button, found by what it says.
  const clickButton = async (within, label) => {
    const el = await eventually(
      async () => js('return Array.from(document.querySelectorAll(arguments[0] + " button")).find((b) => b.textContent.trim() === arguments[1] && !b.disabled) || null', [within, label]),
      `the button ${label}`,
    )
    await driver.request('POST', driver.s(`/element/${elementId(el)}/click`), {})
  }
  const reloadToEditor = (setup = '') => reloadToEditorIn(driver, eventually, setup, [project])

  let started = false
  await test('the editor page opens the last project folder', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    await reloadToEditor("localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);")
    const names = await eventually(async () => {
      const list = await js('return Array.from(document.querySelectorAll("[data-testid=folder-tree] [data-path] .cq-ws__name")).map((e) => e.textContent.trim())')
      return list.length ? list : null
    }, 'the folder listing')
    assert(names.some((n) => n.endsWith('existing.md')), `listing of the project folder: ${names}`)
  })
  if (!started) return

  await test("the editor's first frame shows its text, and the article's styles follow in a later turn", async () => {
    await js('window.__e2eOldPage = true; location.reload(); return true')
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    // Notes the observer turn in which the editor's text is first there and the first turn after
    // which the article's stylesheet is written (the AI page may have written it before).
    await js(`const seen = (window.__e2eSteps = { turn: 0 })
      new MutationObserver((records) => {
        seen.turn++
        if (seen.text == null && document.querySelector('[data-view="editor"] .cm-content')) seen.text = seen.turn
        const styled = records.some((r) => r.target.id === 'md-theme' || Array.from(r.addedNodes).some((n) => n.id === 'md-theme'))
        if (styled && seen.text != null && seen.styles == null) seen.styles = seen.turn
      }).observe(document, { subtree: true, childList: true, characterData: true })
      return true`)
    await click('.cq-creation-page__to-editor')
    const steps = await eventually(async () => {
      const s = await js('return window.__e2eSteps')
      return s.text != null && s.styles != null ? s : null
    }, 'the editor and then the article styles')
    assert(steps.styles > steps.text, `the article styles are written in the editor's first turn: ${JSON.stringify(steps)}`)
    const styled = await js('return !!document.getElementById("md-theme")?.textContent.includes("#output")')
    assert(styled, 'the article stylesheet is written for the preview')
  })

  await test('a new file is created on disk, typed into and typeset live', async () => {
    await click('[data-testid="new-file"]')
    await eventually(async () => js('return !!document.querySelector("[data-testid=tree-dialog] input")'), 'the name dialog')
    await typeInto('[data-testid="tree-dialog"] input', '未命名文档')
    await clickButton('[data-testid="tree-dialog"]', '确定')
    await eventually(async () => fs.existsSync(file), 'the new file on disk')
    // The dialog closes once the new file is open in the editor.
    await eventually(async () => js('return !document.querySelector("[data-testid=tree-dialog]")'), 'the name dialog to close')
    await click('.cm-content')
    await typeInto('.cm-content', `# ${heading}\n\nSome **bold** words.`)
    const html = await eventually(async () => {
      const h = await js('const o = document.getElementById("output"); return o ? o.innerHTML : ""')
      return h.includes(heading) && h.includes('<strong') ? h : null
    }, 'the preview to show the heading')
    assert(/<h1[^>]*>/.test(html), 'heading rendered')
  })

  await test('an idle, focused editor runs no endless animation, and its caret still blinks', async () => {
    await click('.cm-content')
    const endless = await eventually(async () => js(`
      if (!document.activeElement || !document.activeElement.classList.contains('cm-content')) return null
      return document.getAnimations()
        .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations === Infinity)
        .map((a) => a.animationName || a.id || String(a.effect.target && a.effect.target.className))`), 'the editor to have the focus')
    assertEq(endless, [], 'endless animations')
    await eventually(async () => js('return !!document.querySelector(".cm-editor.cq-cursor-hidden")'), 'the caret to blink off')
    await eventually(async () => js('return !document.querySelector(".cm-editor.cq-cursor-hidden")'), 'the caret to blink on')
  })

  await test('the theme panel restyles the preview and resets it after confirmation', async () => {
    const articleStyle = () =>
      js('const o = document.getElementById("output"); const css = document.getElementById("md-theme")?.textContent || ""; return o ? { size: getComputedStyle(o).fontSize, indent: css.includes("text-indent: 2em") } : null')
    const headingShadow = () => js('const h = document.querySelector("#output h1"); return h ? getComputedStyle(h).textShadow : null')
    await click('[data-testid="toggle-theme-panel"]')
    await eventually(async () => js('return !!document.querySelector("[data-testid=theme-panel]")'), 'the theme panel')
    assertEq(await eventually(headingShadow, 'the heading in the preview'), 'none', 'heading shadow of the default theme')
    await click('[data-testid="theme-panel"] [data-theme-id="w002"]')
    await eventually(async () => (await headingShadow()) !== 'none', 'the shadowed heading of the elegant theme')
    await click('[data-testid="theme-panel"] [data-setting="fontSize"] button:last-child')
    await click('[data-testid="theme-panel"] [data-setting="isUseIndent"]')
    let seen = null
    await eventually(async () => {
      const style = (seen = await articleStyle())
      return style && style.size === '18px' && style.indent
    }, 'the larger, indented article').catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`)
    })
    await click('[data-testid="reset-styles"]')
    await clickButton('[role=dialog][aria-label="提示"]', '确认')
    await eventually(async () => {
      const style = await articleStyle()
      return style && style.size === '16px' && !style.indent
    }, 'the default article again')
    assertEq(await eventually(headingShadow, 'the heading after the reset'), 'none', 'heading shadow after the reset')
    await click('[data-testid="toggle-theme-panel"]')
  })

  await test('an edit in the CSS editor restyles the preview through the selected scheme', async () => {
    const headingColor = () => js('const h = document.querySelector("#output h1"); return h ? getComputedStyle(h).color : null')
    await click('[data-testid="sidebar"] button[title^="CSS 编辑器"]')
    await eventually(async () => js('return !!document.querySelector("[data-testid=css-editor] .cm-content")'), 'the CSS editor')
    await click('[data-testid="css-editor"] [data-scheme]')
    await click('[data-testid="css-editor"] .cm-content')
    await driver.actions([
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE010' }, { type: 'keyUp', value: '\uE010' }, { type: 'keyUp', value: '\uE009' }] },
    ])
    await typeInto('[data-testid="css-editor"] .cm-content', 'h1 { color: rgb(1, 2, 3); }')
    await eventually(async () => (await headingColor()) === 'rgb(1, 2, 3)', 'the heading in the scheme colour')
    await click('[data-testid="toggle-theme-panel"]')
    await click('[data-testid="theme-panel"] [data-theme-id="w001"]')
    await eventually(async () => (await headingColor()) !== 'rgb(1, 2, 3)', 'the built-in theme again')
    await click('[data-testid="toggle-theme-panel"]')
    await click('[data-testid="css-editor"] button[title="关闭"]')
  })

  await test('copy to WeChat puts inline-styled HTML with one footer on the clipboard', async () => {
    // Through the sidebar: 更多 → 导出 → 复制到公众号.
    await click('[data-testid="sidebar-more"]')
    await click('[data-testid="flyout-more-export"]')
    await click('[data-testid="copy-wechat"]')
    let last = null
    const clip = await eventually(async () => {
      const r = spawnSync('/usr/bin/python3', [path.join(here, 'clipboard_html.py')], { env, encoding: 'utf8', timeout: 30000 })
      last = `${r.status} ${(r.stdout || '').slice(0, 300)} ${(r.stderr || '').slice(0, 300)}`
      if (r.status !== 0) return null
      const value = JSON.parse(r.stdout)
      return value.html && value.html.includes(heading) ? value : null
    }, 'HTML on the clipboard', 30000).catch((e) => {
      throw new Error(`${e.message}; last read: ${last}`)
    })
    assert(!clip.html.includes('<style'), 'no style element in the copied HTML')
    assert(/<h1[^>]*style="/.test(clip.html), 'heading carries inline styles')
    assertEq((clip.html.match(/data-caldora-watermark/g) || []).length, 1, 'footer paragraphs')
    assert(clip.text && clip.text.includes(heading), 'plain text alternative')
  })

  await test('saving writes the text to disk, and reopening shows it again', async () => {
    await click('.cm-content')
    await driver.actions([
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 's' }, { type: 'keyUp', value: 's' }, { type: 'keyUp', value: '\uE009' }] },
    ])
    await eventually(async () => fs.readFileSync(file, 'utf8').includes(`# ${heading}`), 'the text in the file')
    assert(fs.readFileSync(file, 'utf8').includes('Some **bold** words.'), 'whole text saved')
    await reloadToEditor()
    await eventually(
      async () => js('return document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}"]`) !== null', [file]),
      'the new file listed',
    )
    await click(`[data-testid="folder-tree"] [data-path="${file}"]`)
    await eventually(async () => js('return document.querySelector(".cm-content").textContent.includes(arguments[0])', [heading]), 'the text back in the editor')
  })

  await test('an image pasted from the clipboard goes to the selected image host', async () => {
    // A host the upload dispatcher does not know: the paste must reach it, and nothing is sent anywhere.
    await js("localStorage.setItem('imgHost', 'e2e-host'); localStorage.setItem('e2e-hostConfig', '{}'); return true")
    const owner = spawn('/usr/bin/python3', [path.join(here, 'clipboard_image.py')], { env, stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      await new Promise((resolve, reject) => {
        owner.stdout.on('data', (d) => String(d).includes('ready') && resolve())
        owner.on('exit', (code) => reject(new Error(`clipboard helper ended with ${code}`)))
      })
      const before = await js('return document.querySelector(".cm-content").textContent')
      await click('.cm-content')
      await driver.actions([
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' }] },
      ])
      await eventually(async () => js('return document.body.innerText.includes("未知图床类型: e2e-host")'), 'the host\'s answer', 30000)
      assertEq(await js('return document.querySelector(".cm-content").textContent'), before, 'the text is left alone')
    } finally {
      owner.kill('SIGTERM')
      await js("localStorage.removeItem('imgHost'); localStorage.removeItem('e2e-hostConfig'); return true").catch(() => {})
    }
  })

  await test('a pasted image goes to a MinIO host on loopback and its address is inserted', async () => {
    // A small S3-compatible server: answers the page's CORS preflight and keeps presigned PUTs.
    const stored = []
    const s3 = http.createServer((req, res) => {
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'PUT', 'Access-Control-Allow-Headers': 'content-type' }
      const chunks = []
      req.on('data', (c) => chunks.push(c))
      req.on('end', () => {
        if (req.method === 'OPTIONS') return res.writeHead(204, cors).end()
        const url = new URL(req.url, 'http://127.0.0.1')
        if (req.method !== 'PUT' || !url.searchParams.get('X-Amz-Signature')) return res.writeHead(403, cors).end('<Error><Message>unsigned</Message></Error>')
        stored.push({ path: url.pathname, type: req.headers['content-type'], signed: url.searchParams.get('X-Amz-SignedHeaders'), bytes: Buffer.concat(chunks) })
        res.writeHead(200, cors).end()
      })
    })
    await new Promise((resolve) => s3.listen(0, '127.0.0.1', resolve))
    const port = s3.address().port
    const config = JSON.stringify({ endpoint: '127.0.0.1', port: String(port), useSSL: false, bucket: 'pics', accessKey: 'e2e', secretKey: 'e2e-minio-secret' })
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1]
       localStorage.setItem('imgHost', 'minio')
       window.__CALDORA_AUTOMATION__.storage.set('minioConfig', arguments[0]).then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }))`,
      [config],
    )
    assert(r.ok, `storage.set: ${r.error}`)
    const owner = spawn('/usr/bin/python3', [path.join(here, 'clipboard_image.py')], { env, stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      await new Promise((resolve, reject) => {
        owner.stdout.on('data', (d) => String(d).includes('ready') && resolve())
        owner.on('exit', (code) => reject(new Error(`clipboard helper ended with ${code}`)))
      })
      await click('.cm-content')
      await driver.actions([
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' }] },
      ])
      const address = new RegExp(`!\\[\\]\\(http://127\\.0\\.0\\.1:${port}/pics/\\d+-[0-9a-f-]{36}\\.png\\)`)
      const text = await eventually(async () => {
        const t = await js('return document.querySelector(".cm-content").textContent')
        return address.test(t) ? t : null
      }, 'the uploaded address in the text', 30000)
      assertEq(stored.length, 1, 'objects stored')
      assertEq([stored[0].type, stored[0].signed, stored[0].bytes.subarray(1, 4).toString()], ['image/png', 'content-type;host', 'PNG'], 'the stored object')
      assert(text.includes(stored[0].path), `inserted address names the stored object: ${stored[0].path}`)
      assert(!(await js('return document.body.innerText')).includes('e2e-minio-secret'), 'the secret is not shown')
    } finally {
      owner.kill('SIGTERM')
      s3.close()
      await js("localStorage.removeItem('imgHost'); return true").catch(() => {})
    }
  })

  await test('a very large document is typeset on request in the render worker and shown in a frame', async () => {
    const big = path.join(project, 'large.md')
    let text = '# Large\n\n$$\na < b\n$$\n\n```mermaid\ngraph TD; A-->B\n```\n\n'
    for (let n = 1; text.length < 310000; n++) text += `## Part ${n}\n\nA paragraph of the large document, with a [link](https://example.com/${n}).\n\n`
    fs.writeFileSync(big, text)
    await reloadToEditor()
    await eventually(async () => js('return document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}"]`) !== null', [big]), 'the large file listed')
    await click(`[data-testid="folder-tree"] [data-path="${big}"]`)
    await eventually(async () => js('return document.body.innerText.includes("已启用大文件模式")'), 'the large-document notice')
    await js('window.__e2eFrameLoaded = false; addEventListener("large-doc-iframe-loaded", () => (window.__e2eFrameLoaded = true)); return true')
    await click('.cq-large-doc__notice button')
    // The worker takes a few seconds for this size in the window; the wait is generous for slow machines.
    await eventually(async () => js('return window.__e2eFrameLoaded'), 'the frame of the full preview', 240000)
    const seen = await js(`const d = document.querySelector('.cq-large-doc__frame').contentDocument
      return { first: d.querySelector('#output h1')?.id, second: d.querySelector('#output h2')?.id, parts: d.querySelectorAll('#output h2').length,
        math: d.querySelector('#output .katex-block')?.textContent, mermaid: d.querySelector('#output pre.mermaid')?.textContent }`)
    assertEq(seen.first, '0', 'id of the first heading')
    assertEq(seen.second, '1', 'id of the second heading')
    assert(seen.parts > 1000, `every section typeset: ${seen.parts}`)
    assertEq(seen.math?.trim(), 'a < b', 'math kept as TeX')
    assertEq(seen.mermaid?.trim(), 'graph TD; A-->B', 'Mermaid kept as source')
  })

  await test('a document handed over by a second instance shows in the editor without a click', async () => {
    const handed = path.join(project, 'handed over.md')
    fs.writeFileSync(handed, '# Handed over\n')
    // A start lands on the AI page.
    await js('window.__e2eOldPage = true; location.reload(); return true')
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    await eventually(async () => js(`return !!document.querySelector('#app [data-view="agent"]')`), 'the AI page', 90000)
    const code = await new Promise((resolve) => {
      const second = spawn(binary, [handed], { env, stdio: 'ignore' })
      second.on('exit', (status) => resolve(status))
      second.on('error', () => resolve(-1))
    })
    assertEq(code, 0, 'second instance exit status')
    await eventually(async () => js(`const c = document.querySelector('[data-view="editor"] .cm-content')
      return !!c && c.textContent.includes('Handed over')`), 'the handed document in the editor', 90000)
  })

  await driver.deleteSession()
}
