// End-to-end checks of what the writer sees typeset, in a fresh application window: math, diagrams
// from the installation's PlantUML server, the outline and the coupled panes, theme fidelity, the
// user's CSS, citations in large-file mode, a failed image upload, and the small things around them.

import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadToEditor as reloadToEditorIn } from './page_settled.mjs'
import { setAsideWechatAccount } from './image_hosts.mjs'

// A PlantUML server on 127.0.0.1 that draws every diagram as one small SVG and notes each request.
function startPlantUml() {
  const seen = []
  const server = http.createServer((req, res) => {
    seen.push(req.url)
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Access-Control-Allow-Origin': '*' })
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect class="e2e-uml" width="40" height="20"/></svg>')
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })))
}

function runPython(here, env, script, args) {
  return spawnSync('/usr/bin/python3', [path.join(here, script), ...args], { env, encoding: 'utf8', timeout: 120000 })
}

export async function editorRenderChecks({ test, driver, binary, assert, assertEq, eventually, env, here }) {
  const project = path.join(env.HOME, 'e2e-typeset')
  fs.mkdirSync(project, { recursive: true })
  const files = {
    math: path.join(project, 'math.md'),
    outline: path.join(project, 'outline.md'),
    themes: path.join(project, 'themes.md'),
    big: path.join(project, 'big-cited.md'),
  }
  fs.writeFileSync(files.math, '# 公式\n\n质能方程 $E=mc^2$ 写在行内。\n\n$$\n\\frac{1}{2}\n$$\n\n```plantuml\nAlice -> Bob\n```\n\n行内 `code` 与\n\n```js\nconst a = 1\n```\n')
  let outline = ''
  for (let n = 1; n <= 40; n++) outline += `## 第 ${n} 节\n\n${'一段正文，写得足够长以占满几行。'.repeat(12)}\n\n`
  fs.writeFileSync(files.outline, outline)
  fs.writeFileSync(files.themes, '# 标题一\n\n## 标题二\n\n正文段落。\n\n- 列表项\n')
  let big = '# 大文件\n\n参见 [样例站点](https://example.com/a) 与 [另一处](https://example.org/b)。\n\n'
  // Long paragraphs under few headings: large, but quick for the worker.
  const paragraph = '大文件中的一段正文，用来撑起长度。'.repeat(200)
  for (let n = 1; big.length < 310000; n++) big += `## 段落 ${n}\n\n${paragraph}\n\n`
  fs.writeFileSync(files.big, big)

  // The installation's settings file names the PlantUML server (read when a window is made).
  const uml = await startPlantUml()
  const dataDir = path.join(env.XDG_DATA_HOME, 'com.caldora.app')
  fs.mkdirSync(dataDir, { recursive: true })
  const settingsFile = path.join(dataDir, 'settings.json')
  const oldSettings = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile) : null
  // The built-in image host's service is named but offline (nothing listens on port 1).
  fs.writeFileSync(settingsFile, JSON.stringify({ endpoints: { 'typesetting.plantuml': `${uml.origin}/uml/`, 'images.service': 'http://127.0.0.1:1' } }))

  const js = (script, args) => driver.execute(script, args)
  const click = (css) => driver.clickWhenFree(css)
  const keys = (...values) =>
    driver.actions([{ type: 'key', id: 'keyboard', actions: [...values.map((v) => ({ type: 'keyDown', value: v })), ...values.reverse().map((v) => ({ type: 'keyUp', value: v }))] }])
  const reloadToEditor = (setup = '') => reloadToEditorIn(driver, eventually, setup, [project])
  const openFile = async (file) => {
    await eventually(async () => js('return !!document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}"]`)', [file]), `${path.basename(file)} listed`)
    await click(`[data-testid="folder-tree"] [data-path="${file}"]`)
  }
  const clickMenu = (id, label) => {
    const r = runPython(here, env, 'menu_click.py', [id, label])
    assert(r.status === 0, `menu click ${label}: ${r.stdout}${r.stderr}`)
  }
  const readClipboardHtml = async (needle) => {
    let last = ''
    return eventually(async () => {
      const r = runPython(here, env, 'clipboard_html.py', [])
      last = `${r.status} ${(r.stdout || '').slice(0, 300)} ${(r.stderr || '').slice(0, 300)}`
      if (r.status !== 0) return null
      const value = JSON.parse(r.stdout)
      return value.html && value.html.includes(needle) ? value.html : null
    }, 'HTML on the clipboard', 30000).catch(async (e) => {
      const page = await js('return document.querySelector(".cq-toast-host")?.innerText || ""').catch(() => '')
      throw new Error(`${e.message}; last read: ${last}; toasts: ${page}`)
    })
  }
  const copyForWeChat = async () => {
    // A copy left by an earlier check must not pass for this one.
    await driver.executeAsync(`const done = arguments[arguments.length - 1]
      window.__CALDORA_IPC__.invoke('plugin:clipboard-manager|write_text', { text: 'e2e' }).then(() => done(true), (e) => done(String(e)))`)
    await click('[data-testid="sidebar-more"]')
    await click('[data-testid="flyout-more-export"]')
    await click('[data-testid="copy-wechat"]')
  }

  let started = false
  try {
    await test('typesetting: the editor opens on a project of articles', async () => {
      await driver.newSession(binary, ['--automation'])
      await driver.setTimeouts({ script: 120000 })
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      await reloadToEditor("localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);")
      await openFile(files.math)
      await eventually(async () => js('return (document.querySelector("#output h1")?.textContent || "").includes("公式")'), 'the math article in the preview')
    })
    if (!started) return

    await test('typesetting: math shows as SVG in the preview and in the WeChat copy', async () => {
      const seen = await eventually(
        async () => js(`const i = document.querySelector('#output .katex-inline'), b = document.querySelector('#output .katex-block')
          return i && b && i.querySelector('svg') && b.querySelector('svg') ? { inline: i.querySelector('svg path') !== null, raw: i.textContent } : null`),
        'SVG formulas in the preview',
      )
      assert(seen.inline && !seen.raw.includes('E=mc'), `the formula is drawn, not TeX: ${JSON.stringify(seen)}`)
      // The render worker typeset them: the page has not loaded a typesetter of its own.
      assert(await js('return typeof window.MathJax?.tex2svg !== "function"'), 'the page loaded the TeX typesetter for formulas the worker typesets')
      await copyForWeChat()
      const html = await readClipboardHtml('质能方程')
      assert(/class="katex-inline"[^>]*>\s*<svg/.test(html) && !html.includes('E=mc^2'), `SVG in the copy: ${html.slice(0, 300)}`)
    })

    await test('typesetting: a formula with text the TeX fonts lack is typeset on the page', async () => {
      await js(`const editor = window.__CALDORA_AUTOMATION__.pinia._s.get('editor')
        editor.insertTextAt(editor.getContent().length, '\\n\\n速度 $\\\\text{路程}/t$ 一式。\\n')
        return true`)
      const formula = await eventually(
        async () => js(`const p = Array.from(document.querySelectorAll('#output p')).find((p) => p.textContent.includes('一式'))
          const f = p && p.querySelector('.katex-inline')
          return f && f.querySelector('svg') ? { drawn: f.querySelector('svg text') !== null, page: typeof window.MathJax?.tex2svg === 'function' } : null`),
        'the formula with text in the preview',
      )
      assert(formula.drawn && formula.page, `typeset on the page: ${JSON.stringify(formula)}`)
    })

    await test('typesetting: diagrams are drawn by the PlantUML server the installation set', async () => {
      await eventually(async () => js('return !!document.querySelector("#output .plantuml-diagram svg rect.e2e-uml")'), 'the diagram from the local server')
      assert(uml.seen.some((u) => u.startsWith('/uml/svg/')), `requests: ${JSON.stringify(uml.seen)}`)
    })

    await test('editor: code is set in a monospaced font, prose is not', async () => {
      const fonts = await eventually(
        async () => js(`const line = document.querySelector('.cm-content .cq-code-line'), inline = document.querySelector('.cm-content .cq-code-inline')
          return line && inline ? { line: getComputedStyle(line).fontFamily, inline: getComputedStyle(inline).fontFamily, prose: getComputedStyle(document.querySelector('.cm-content .cm-line')).fontFamily } : null`),
        'the code lines of the editor',
      )
      assert(/monospace/.test(fonts.line) && /monospace/.test(fonts.inline), JSON.stringify(fonts))
      assert(!/monospace/.test(fonts.prose), JSON.stringify(fonts))
      // Without the faces this machine lacks (each would cost a lookup on the first layout).
      assert(!/Menlo|SF Mono|Cascadia/.test(fonts.line + fonts.inline), JSON.stringify(fonts))
    })

    await test('outline: the panes scroll together, both ways', async () => {
      await openFile(files.outline)
      await eventually(async () => js('return document.querySelectorAll("#output h2").length === 40'), 'the long article')
      const scroller = 'document.querySelector("[data-testid=preview]")'
      const editorScroll = 'document.querySelector("[data-view=editor] .cm-scroller")'
      // The wheel over a pane, at its centre on the screen.
      const wheelOver = async (css, direction, notches) => {
        const pos = (await driver.executeAsync(`const done = arguments[arguments.length - 1]
          window.__CALDORA_IPC__.invoke('plugin:window|inner_position', {}).then(done, () => done(null))`)) ?? { x: 0, y: 0 }
        const r = await js('const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]', [css])
        const out = runPython(here, env, 'wheel.py', [String(Math.round(pos.x + r[0])), String(Math.round(pos.y + r[1])), direction, String(notches)])
        assert(out.status === 0, `wheel: ${out.stdout}${out.stderr}`)
      }
      await wheelOver('[data-view=editor] .cm-scroller', 'down', 15)
      await eventually(async () => js(`return ${editorScroll}.scrollTop > 300`), 'the editor to scroll')
      await eventually(async () => js(`return ${scroller}.scrollTop > 300`), 'the preview to follow the editor')
      await wheelOver('[data-testid=preview]', 'up', 60)
      await eventually(async () => js(`return ${scroller}.scrollTop === 0`), 'the preview back at the top')
      await eventually(async () => js(`return ${editorScroll}.scrollTop < 20`), 'the editor to follow the preview back to the top')
    })

    await test('outline: an entry of the heading list and of the pinned outline scrolls to its heading', async () => {
      if (!(await js('return document.querySelectorAll("#output h2").length === 40'))) await openFile(files.outline)
      await eventually(async () => js('return document.querySelectorAll("#output h2").length === 40 && document.querySelectorAll("[data-testid=heading-marks] button").length > 0'), 'the long article and its marks')
      const headingOffset = (n) =>
        js(`const s = document.querySelector('[data-testid=preview]'), h = document.querySelectorAll('#output h2')[arguments[0]]
            return h.getBoundingClientRect().top - s.getBoundingClientRect().top`, [n])
      const marks = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '[data-testid="heading-marks"]' })
      await driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: marks, x: 0, y: 0 }] }])
      await eventually(async () => js('return !!document.querySelector(".cq-marks__list")'), 'the heading list')
      await js('document.querySelectorAll(".cq-marks__list a")[24].scrollIntoView({ block: "nearest" }); return true')
      await click('.cq-marks__list a:nth-of-type(25)')
      await eventually(async () => Math.abs(await headingOffset(24)) < 40, 'the 25th heading at the top of the preview')
      await eventually(async () => js('return document.querySelector(".cq-marks__list a.is-active") === document.querySelectorAll(".cq-marks__list a")[24]'), 'the 25th entry marked as the one shown')
      // Pinned, the list stays open when the pointer leaves it, and its entries still scroll.
      await js('document.querySelector(".cq-marks__list").scrollTop = 0; return true')
      await click('.cq-marks__head button')
      const editorBox = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cm-content' })
      await driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: editorBox, x: 0, y: 0 }] }])
      await js('document.querySelectorAll(".cq-marks__list a")[4].scrollIntoView({ block: "nearest" }); return true')
      await click('.cq-marks__list a:nth-of-type(5)')
      await eventually(async () => Math.abs(await headingOffset(4)) < 40, 'the 5th heading at the top of the preview')
      await keys('\uE00C')
      // The floating outline, pinned in the page's settings.
      await reloadToEditor("localStorage.setItem('MD__isPinFloatingToc', 'true');")
      await openFile(files.outline)
      await eventually(async () => js('return document.querySelectorAll("[data-testid=floating-toc] a").length === 40'), 'the floating outline')
      await click('[data-testid="floating-toc"] a:nth-of-type(12)')
      await eventually(async () => Math.abs(await headingOffset(11)) < 40, 'the 12th heading at the top of the preview')
      await click('[data-testid="floating-toc"] .cq-floating-toc__close')
    })

    await test('themes: a theme chosen in the 主题 menu is the active chip of the theme panel', async () => {
      await openFile(files.themes)
      await eventually(async () => js('return (document.querySelector("#output h1")?.textContent || "").includes("标题一")'), 'the theme sample')
      clickMenu('theme_w018', '金盏花')
      await eventually(async () => js('return (document.getElementById("md-theme")?.textContent || "").includes("#fff9c8")'), 'the sticky-note theme')
      await click('[data-testid="toggle-theme-panel"]')
      await eventually(async () => js('return !!document.querySelector("[data-testid=theme-panel] .is-active > [data-theme-id=w018]")'), 'the active w018 chip')
      await click('[data-testid="toggle-theme-panel"]')
    })

    await test('themes: w018 writes headings, paragraphs and list items by hand', async () => {
      await eventually(async () => js('return (document.getElementById("md-theme")?.textContent || "").includes("#fff9c8") && !!document.querySelector("#output li")'), 'the sticky-note theme on the sample')
      // The preview names the theme's faces this machine has (the engine skips the others after a
      // lookup each time); the theme's text and the copy name all of them.
      const faces = ['Ma Shan Zheng', 'ZCOOL KuaiLe', 'Comic Sans MS', 'Marker Felt', 'Microsoft YaHei']
      const usable = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:fonts|usable_families', { families: arguments[0] }).then(done, (e) => done(String(e)))`, [faces])
      assert(Array.isArray(usable), `the faces this machine has: ${usable}`)
      const shown = [...usable.map((f) => `"${f}"`), 'sans-serif'].join(', ')
      const plain = (stack) => stack.replace(/["']/g, '').replace(/\s*,\s*/g, ',')
      await eventually(async () => {
        const fonts = await js(`return ['h1', 'h2', 'p', 'li'].map((s) => getComputedStyle(document.querySelector('#output ' + s)).fontFamily)`)
        return fonts.every((f) => plain(f) === plain(shown)) || null
      }, `the preview's faces: ${shown}`)
      assert((await js('return document.getElementById("md-theme").textContent')).includes('"Ma Shan Zheng", "ZCOOL KuaiLe"'), 'the theme as written')
      await copyForWeChat()
      const html = await readClipboardHtml('段落。')
      for (const tag of ['h1', 'h2', 'p', 'li']) {
        const open = new RegExp(`<${tag}[^>]*style="[^"]*font-family:[^";]*Ma Shan Zheng`).exec(html)
        assert(open, `${tag} carries the handwriting font in the copy: ${html.slice(0, 400)}`)
      }
    })

    await test('themes: w011 marks the four corners of an h2, w022 sets its h1 inline and centred', async () => {
      clickMenu('theme_w011', '白茶')
      const corners = await eventually(
        async () => js(`const h = document.querySelector('#output h2'), b = getComputedStyle(h, '::before'), a = getComputedStyle(h, '::after')
          const css = document.getElementById('md-theme').textContent
          return css.includes('double') ? (b.content + a.content) : null`),
        'the double-line theme',
      )
      assertEq(corners.replace(/[^+]/g, ''), '++++', `crosses of the h2: ${corners}`)
      clickMenu('theme_w022', '月见草')
      const h1 = await eventually(
        async () => js(`const h = document.querySelector('#output h1'), o = document.getElementById('output').getBoundingClientRect(), r = h.getBoundingClientRect()
          return (document.getElementById('md-theme').textContent || '').includes('Part.')
            ? { display: getComputedStyle(h).display, narrower: r.width < o.width - 100, left: r.left - o.left, right: o.right - r.right } : null`),
        'the evening-primrose theme',
      )
      assert(h1.display !== 'block' && h1.narrower && Math.abs(h1.left - h1.right) < 4, `h1: ${JSON.stringify(h1)}`)
      clickMenu('theme_w001', '玉兰')
    })

    await test('themes: the user CSS of a scheme, read without a final ";", reaches the copy resolved', async () => {
      const scheme = { active: '方案1', tabs: [{ title: '方案1', name: '方案1', content: ':root{--my:#c00} h2{color:var(--my)}' }] }
      await reloadToEditor(`localStorage.setItem('MD__css_content_config', ${JSON.stringify(JSON.stringify(scheme))}); localStorage.setItem('MD__selected_theme_id', 'custom:方案1');`)
      await openFile(files.themes)
      await eventually(async () => js('const h = document.querySelector("#output h2"); return !!h && getComputedStyle(h).color === "rgb(204, 0, 0)"'), 'the red h2 in the preview')
      await copyForWeChat()
      const html = await readClipboardHtml('段落。')
      assert(!html.includes('var(--my)'), 'no variable left in the copy')
      assert(/<h2[^>]*style="[^"]*color:\s*(#c00|rgb\(204, 0, 0\))/.test(html), `red h2 in the copy: ${html.slice(0, 400)}`)
    })

    await test('themes: the single custom CSS of an older version becomes a scheme that outlives the second start', async () => {
      const red = 'h2 { color: rgb(9, 80, 7); }'
      const setup = `localStorage.removeItem('MD__css_content_config'); localStorage.setItem('__css_content', ${JSON.stringify(red)}); localStorage.setItem('MD__selected_theme_id', 'custom:方案1');`
      const h2Colour = () => js('const h = document.querySelector("#output h2"); return h ? getComputedStyle(h).color : null')
      await reloadToEditor(setup)
      await openFile(files.themes)
      await eventually(async () => (await h2Colour()) === 'rgb(9, 80, 7)', 'the old CSS on the first start')
      await eventually(async () => js("return localStorage.getItem('__css_content') === null"), 'the old key emptied')
      await reloadToEditor()
      await openFile(files.themes)
      await eventually(async () => (await h2Colour()) === 'rgb(9, 80, 7)', 'the old CSS on the second start')
      await reloadToEditor("localStorage.removeItem('MD__css_content_config'); localStorage.setItem('MD__selected_theme_id', 'builtin:w001');")
    })

    await test('large file: with citations on, the full preview ends with the "引用链接" list', async () => {
      await reloadToEditor("localStorage.setItem('isCiteStatus', 'true');")
      await openFile(files.big)
      await eventually(async () => js('return document.body.innerText.includes("已启用大文件模式")'), 'the large-file notice')
      await js('window.__e2eFrameLoaded = false; addEventListener("large-doc-iframe-loaded", () => (window.__e2eFrameLoaded = true)); return true')
      await click('.cq-large-doc__notice button')
      await eventually(async () => js('return window.__e2eFrameLoaded'), 'the frame of the full preview', 240000)
      const seen = await js(`const d = document.querySelector('.cq-large-doc__frame').contentDocument
        const h4 = [...d.querySelectorAll('#output h4')].pop()
        return { title: h4?.textContent, list: d.querySelector('#output p.footnotes')?.textContent || '' }`)
      assertEq(seen.title, '引用链接', 'the last heading of the frame')
      assert(seen.list.includes('[1]') && seen.list.includes('https://example.com/a') && seen.list.includes('[2]'), `the list: ${seen.list}`)
      await reloadToEditor("localStorage.setItem('isCiteStatus', 'false');")
    })

    await test('images: a paste while the built-in image host is offline says why, long enough to read, and logs it', async () => {
      await openFile(files.themes)
      await js("localStorage.setItem('imgHost', 'default'); return true")
      // A WeChat account would take the uploads meant for the built-in host.
      const restoreAccount = await setAsideWechatAccount(driver)
      // The toast's own life in the page, from appearing to going away.
      await js(`window.__e2eToast = null
        const started = performance.now()
        const watch = new MutationObserver(() => {
          const t = [...document.querySelectorAll('body *')].find((e) => e.children.length === 0 && (e.textContent || '').startsWith('Caldora 内置图床上传失败: '))
          if (t && !window.__e2eToast) window.__e2eToast = { text: t.textContent, shown: performance.now() - started }
          else if (!t && window.__e2eToast && window.__e2eToast.gone === undefined) window.__e2eToast.gone = performance.now() - started
        })
        watch.observe(document.body, { childList: true, subtree: true, characterData: true })
        return true`)
      const owner = spawn('/usr/bin/python3', [path.join(here, 'clipboard_image.py')], { env, stdio: ['ignore', 'pipe', 'inherit'] })
      try {
        await new Promise((resolve, reject) => {
          owner.stdout.on('data', (d) => String(d).includes('ready') && resolve())
          owner.on('exit', (code) => reject(new Error(`clipboard helper ended with ${code}`)))
        })
        const before = await js('return document.querySelector(".cm-content").textContent')
        await click('.cm-content')
        await keys('\uE009', 'v')
        const toast = await eventually(async () => js('return window.__e2eToast && window.__e2eToast.gone !== undefined ? window.__e2eToast : null'), 'the failure text to come and go', 90000)
        assert(toast.text.length > 'Caldora 内置图床上传失败: '.length, `a reason: ${toast.text}`)
        assert(toast.gone - toast.shown >= 5000, `shown for ${Math.round(toast.gone - toast.shown)} ms`)
        assertEq(await js('return document.querySelector(".cm-content").textContent'), before, 'the text is left alone')
        const log = path.join(dataDir, 'logs', 'caldora.log')
        await eventually(async () => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes(`[ImageUpload] ${toast.text}`), 'the failure in the log')
      } finally {
        owner.kill('SIGTERM')
        await js("localStorage.removeItem('imgHost'); return true").catch(() => {})
        await restoreAccount()
      }
    })

    await test('small things: Linux shortcut labels joined with "+", and Esc closes 更多主题', async () => {
      await click('[data-testid="sidebar-more"]')
      await click('[data-testid="flyout-more-file"]')
      const labels = await eventually(async () => {
        const list = await js('return [...document.querySelectorAll("[data-testid=flyout-file] kbd")].map((k) => k.textContent.trim()).filter(Boolean)')
        return list.length ? list : null
      }, 'the shortcut labels of 文件')
      assert(labels.includes('Ctrl+S') && labels.includes('Ctrl+Shift+S'), `labels: ${JSON.stringify(labels)}`)
      for (const label of labels) assert(/^Ctrl(\+Shift)?\+[A-Z0-9/]$/.test(label), `label ${label}`)
      // From the nested flyout back to 更多, then closed.
      await click('[data-testid="sidebar-more"]')
      await click('[data-testid="sidebar-more"]')
      await click('[data-testid="toggle-theme-panel"]')
      await click('[data-testid="theme-panel"] [data-testid="more-themes"]')
      await eventually(async () => js('return !!document.querySelector("[data-testid=theme-repository]")'), 'the 更多主题 dialog')
      await keys('\uE00C')
      await eventually(async () => js('return !document.querySelector("[data-testid=theme-repository]")'), 'the dialog closed by Esc')
      await click('[data-testid="toggle-theme-panel"]')
    })

    await test('small things: the CSS editor\'s hint names the keys of this system', async () => {
      await reloadToEditor("localStorage.removeItem('MD__css_content_config');")
      await click('[data-testid="sidebar"] button[title^="CSS 编辑器"]')
      const text = await eventually(async () => js('return document.querySelector("[data-testid=css-editor] .cm-content")?.textContent || null'), 'the CSS editor')
      assert(text.includes('按 Alt + Shift + F 可格式化') && !text.includes('Option'), text.slice(0, 200))
      await click('[data-testid="css-editor"] button[title="关闭"]')
    })

    await test('small things: the start-up view and the About dialog show the application icon', async () => {
      const size = await driver.executeAsync(`const done = arguments[arguments.length - 1]
        const src = document.querySelector('.caldora-boot__logo, .app-startup-shell__logo')?.getAttribute('src') || '/assets/images/caldora.png'
        const img = new Image(); img.onload = () => done([img.naturalWidth, src]); img.onerror = () => done([0, src]); img.src = src`)
      assert(size[0] > 0, `the start-up icon ${size[1]} loads`)
      const r = runPython(here, env, 'about_logo.py', [])
      assert(r.status === 0, `About dialog: ${r.stdout}${r.stderr}`)
      const logo = JSON.parse(r.stdout.trim().split('\n').pop())
      assertEq([logo.width, logo.height], [128, 128], 'the About dialog\'s logo')
    })

    await test('small things: a save dialog opens in the project folder', async () => {
      await openFile(files.themes)
      await click('[data-testid="sidebar-more"]')
      await click('[data-testid="flyout-more-file"]')
      await driver.request('POST', driver.s('/element'), { using: 'xpath', value: '//button[starts-with(normalize-space(), "导入导出")]' })
        .then((el) => driver.request('POST', driver.s(`/element/${el[Object.keys(el)[0]]}/click`), {}))
      const exportMd = await driver.request('POST', driver.s('/element'), { using: 'xpath', value: '//button[normalize-space()="导出 .md"]' })
      await driver.request('POST', driver.s(`/element/${exportMd[Object.keys(exportMd)[0]]}/click`), {})
      const r = runPython(here, env, 'save_dialog_folder.py', [project])
      assert(r.status === 0, `the save dialog's folder: ${r.stdout}${r.stderr}`)
    })
  } finally {
    uml.server.close()
    if (oldSettings) fs.writeFileSync(settingsFile, oldSettings)
    else fs.rmSync(settingsFile, { force: true })
    if (started) await driver.deleteSession()
  }
}
