// End-to-end checks of a writer's editing day in the real window, on a folder with a long article:
// find and replace reaching every match, the outline moving both panes, files added by other
// programs showing in the tree, and a new document after the settings dialog was used.

import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { runPythonHelper } from './python_helper.mjs'
import { reloadOnFolderToEditor, reloadedPageSettled } from './page_settled.mjs'

const CTRL = '\uE009'
const WORD = '湖心亭'

// Twelve sections of paragraphs; the word to find is below the first screen three times, the last
// time in the article's last line.
function longArticle() {
  const parts = ['# 春日西湖', '']
  for (let s = 1; s <= 12; s++) {
    parts.push(`## 第${s}节 湖光山色`, '')
    for (let p = 1; p <= 4; p++) {
      const word = (s === 6 && p === 2) || (s === 10 && p === 3) ? `，远远望见${WORD}` : ''
      parts.push(`第${s}节第${p}段：西湖的春天，柳树发芽，桃花盛开，游人如织，湖面上的小船慢慢划过${word}，远处的山峰在薄雾中若隐若现。`, '')
    }
  }
  parts.push('## 尾声', '', `最后一段写到这里，收笔于${WORD}`)
  return parts.join('\n') + '\n'
}


// A small PNG of one colour (8-bit RGB), and the colour of one pixel of a PNG (8-bit RGB or RGBA).
function solidPng(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(data.length, 0)
    head.write(type, 4, 'latin1')
    const tail = Buffer.alloc(4)
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0)
    return Buffer.concat([head, data, tail])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr.set([8, 2, 0, 0, 0], 8)
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())])
  const raw = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))])
}
function pngPixels(png) {
  const width = png.readUInt32BE(16)
  const height = png.readUInt32BE(20)
  const channels = png[25] === 6 ? 4 : 3
  const parts = []
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at)
    const type = png.toString('latin1', at + 4, at + 8)
    if (type === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + length))
    at += 12 + length
  }
  const raw = zlib.inflateSync(Buffer.concat(parts))
  const stride = width * channels
  const out = Buffer.alloc(height * stride)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x]
      const a = x >= channels ? out[y * stride + x - channels] : 0
      const b = y > 0 ? out[(y - 1) * stride + x] : 0
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0
      const p = a + b - c
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c
      out[y * stride + x] = (v + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff
    }
  }
  return { width, height, at: (x, y) => [...out.subarray(y * stride + x * channels, y * stride + x * channels + 3)] }
}

export async function editingDayChecks({ test, driver, binary, assert, assertEq, eventually, env, nameOwnerPid }) {
  const project = path.join(env.HOME, '西湖文集')
  const sub = path.join(project, '子目录')
  fs.mkdirSync(sub, { recursive: true })
  const article = path.join(project, '长文.md')
  const ARTICLE = longArticle()
  fs.writeFileSync(article, ARTICLE)
  fs.writeFileSync(path.join(sub, '旧稿.md'), '# 旧稿\n')
  // An article with a local picture and a Mermaid diagram, for the exports.
  fs.writeFileSync(path.join(project, '红.png'), solidPng(120, 80, [200, 30, 30]))
  const doc = path.join(project, '图文.md')
  const DOC = '# 图文\n\n![红](./红.png)\n\n```mermaid\nflowchart LR\n  A[开始] --> B[结束]\n```\n\n段落文字。\n'
  fs.writeFileSync(doc, DOC)
  const logFile = path.join(env.XDG_DATA_HOME, 'com.caldora.app', 'logs', 'caldora.log')
  const logSize = () => (fs.existsSync(logFile) ? fs.statSync(logFile).size : 0)
  const logSince = (at) => (fs.existsSync(logFile) ? fs.readFileSync(logFile).subarray(at).toString('utf8') : '')

  const js = (script, args) => driver.execute(script, args)
  const store = (id) => `window.__CALDORA_AUTOMATION__.pinia._s.get('${id}')`
  const treeRow = (file) => `[data-testid="folder-tree"] [data-path="${file}"]`
  const element = async (using, value) => {
    const found = await driver.request('POST', driver.s('/element'), { using, value })
    return found[Object.keys(found)[0]]
  }
  const clickElement = async (using, value) => driver.request('POST', driver.s(`/element/${await element(using, value)}/click`), {})
  const chord = (key) => driver.actions([{ type: 'key', id: 'keyboard', actions: [
    { type: 'keyDown', value: CTRL }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: CTRL }] }])
  const typeKeys = (text) => driver.actions([{ type: 'key', id: 'keyboard', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }])

  // The editor box and its scroller as drawn, the window's height, and where the selection is.
  const editorPlace = () => js(`const view = ${store('editor')}.getEditorView()
    const box = document.querySelector('.cq-markdown-editor').getBoundingClientRect()
    const pane = document.querySelector('.cq-editor-page__editor').getBoundingClientRect()
    const scroller = view.scrollDOM.getBoundingClientRect()
    const sel = view.state.selection.main
    const at = view.coordsAtPos(sel.from)
    return { box: Math.round(box.height), pane: Math.round(pane.height), window: innerHeight, scrollTop: Math.round(view.scrollDOM.scrollTop),
      top: scroller.top, bottom: scroller.bottom, selected: view.state.sliceDoc(sel.from, sel.to), from: sel.from,
      caret: at ? { top: at.top, bottom: at.bottom } : null,
      position: document.querySelector('.cq-find__position')?.textContent ?? null }`)

  let started = false
  await test('editing day: the long article opens from its folder', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    // On the folder with no file reopened, once the folder of the window before is back (a reload
    // before that could leave it in place).
    await reloadOnFolderToEditor(driver, eventually, project)
    await eventually(async () => js('return !!document.querySelector(arguments[0])', [treeRow(article)]), 'the article listed')
    await driver.clickWhenFree(treeRow(article))
    await eventually(async () => (await js(`return ${store('editor')}.getContent()`)) === ARTICLE, 'the article in the editor')
  })
  if (!started) return

  await test('editing day: find, next, previous, replace and close each bring the match into the editor, whose height stays the window\'s', async () => {
    const before = await editorPlace()
    assert(before.box === before.pane && before.box <= before.window, `the editor box before: ${JSON.stringify(before)}`)
    await driver.clickWhenFree('.cm-content')
    await chord('f')
    await eventually(async () => js('return !!document.querySelector("[data-testid=find-panel] input")'), 'the find panel')
    await driver.request('POST', driver.s(`/element/${await element('css selector', '[data-testid="find-panel"] input[aria-label="查找"]')}/value`), { text: WORD })
    const offsets = [...ARTICLE.matchAll(new RegExp(WORD, 'g'))].map((m) => m.index)
    assertEq(offsets.length, 3, 'the word in the article')
    const shows = async (what, position, from) => {
      const now = await eventually(async () => {
        const p = await editorPlace()
        return p.from === from && (position === null || p.position === position) ? p : null
      }, `${what}: the match at ${from}`, 30000).catch(async (e) => {
        throw new Error(`${e.message}; the editor: ${JSON.stringify(await editorPlace())}`)
      })
      assertEq(now.selected, WORD, `${what}: the match selected`)
      assertEq([now.box, now.pane], [before.box, before.pane], `${what}: the editor box keeps its height (window ${now.window})`)
      // Drawn within the editor's visible rectangle: the editor scrolled to it.
      const inView = await eventually(async () => {
        const p = await editorPlace()
        return p.caret && p.caret.top >= p.top && p.caret.bottom <= p.bottom ? p : null
      }, `${what}: the match inside the visible editor`, 10000).catch(async (e) => {
        throw new Error(`${e.message}; the editor: ${JSON.stringify(await editorPlace())}`)
      })
      return inView
    }
    const first = await shows('find', '1/3', offsets[0])
    assert(first.scrollTop > 0, `find: the editor scrolled (${first.scrollTop})`)
    await clickElement('css selector', '[data-testid="find-panel"] button[title="下一处"]')
    const second = await shows('next', '2/3', offsets[1])
    assert(second.scrollTop > first.scrollTop, `next: scrolled further (${first.scrollTop} → ${second.scrollTop})`)
    await clickElement('css selector', '[data-testid="find-panel"] button[title="下一处"]')
    const third = await shows('next to the last line', '3/3', offsets[2])
    assert(third.scrollTop > second.scrollTop, `next: scrolled to the end (${second.scrollTop} → ${third.scrollTop})`)
    // Back to the top and previous from the first: the last match again, from far away.
    await js(`${store('editor')}.getEditorView().scrollDOM.scrollTop = 0; return true`)
    await clickElement('css selector', '[data-testid="find-panel"] button[title="上一处"]')
    await shows('previous', '2/3', offsets[1])
    await clickElement('css selector', '[data-testid="find-panel"] button[title="切换替换"]')
    await driver.request('POST', driver.s(`/element/${await element('css selector', '[data-testid="find-panel"] input[aria-label="替换"]')}/value`), { text: '孤山' })
    await clickElement('xpath', '//*[@data-testid="find-panel"]//button[normalize-space()="替换"]')
    // The second match replaced; the third (now the second) is the current one.
    const shift = '孤山'.length - WORD.length
    await shows('replace', '2/2', offsets[2] + shift)
    await eventually(async () => (await js(`return ${store('editor')}.getContent()`)).split(WORD).length === 3, 'one match replaced')
    await clickElement('css selector', '[data-testid="find-panel"] button[title="关闭"]')
    await eventually(async () => js('return !document.querySelector("[data-testid=find-panel]")'), 'the find panel closed')
    const closed = await shows('close', null, offsets[2] + shift)
    assertEq(closed.box, before.box, 'the editor box after closing')
  })

  await test('editing day: an outline entry far down moves the editor and the preview to its heading', async () => {
    // The article as it was, both panes at the top.
    await js(`${store('editor')}.importContent(arguments[0]); return true`, [ARTICLE])
    await js(`${store('ui')}.isPinFloatingToc = true; return true`)
    await eventually(async () => js('return [...document.querySelectorAll("[data-testid=floating-toc] a")].some((a) => a.textContent.trim() === "第11节 湖光山色")'), 'the outline')
    await js(`${store('editor')}.getEditorView().scrollDOM.scrollTop = 0; document.querySelector('[data-testid="preview"]').scrollTop = 0; return true`)
    await clickElement('xpath', '//*[@data-testid="floating-toc"]//a[normalize-space()="第11节 湖光山色"]')
    const panes = () => js(`const view = ${store('editor')}.getEditorView()
      const scroller = view.scrollDOM.getBoundingClientRect()
      const lines = [...document.querySelectorAll('.cm-content .cm-line')].filter((l) => {
        const r = l.getBoundingClientRect(); return r.bottom > scroller.top && r.top < scroller.bottom })
      const preview = document.querySelector('[data-testid="preview"]').getBoundingClientRect()
      const heading = [...document.querySelectorAll('#output [data-heading]')].find((h) => h.textContent.trim() === '第11节 湖光山色')
      const r = heading ? heading.getBoundingClientRect() : null
      return { editor: lines.map((l) => l.textContent), preview: !!r && r.top >= preview.top && r.bottom <= preview.bottom }`)
    await eventually(async () => {
      const p = await panes()
      return p.preview && p.editor.includes('## 第11节 湖光山色')
    }, 'both panes at the heading', 30000).catch(async (e) => {
      const p = await panes()
      throw new Error(`${e.message}; preview shows it: ${p.preview}; the editor shows: ${JSON.stringify(p.editor.slice(0, 3))}…`)
    })
    // Scrolled far: one round button brings the preview back to the top, and no round button
    // covers another.
    const roundButtons = () => js(`return [...document.querySelectorAll('button')].filter((b) => {
        const r = b.getBoundingClientRect(); const cs = getComputedStyle(b)
        return r.width > 0 && r.width < 80 && cs.visibility !== 'hidden' && parseFloat(cs.borderTopLeftRadius) >= r.width / 2 - 1
      }).map((b) => { const r = b.getBoundingClientRect()
        return { name: b.title || b.getAttribute('aria-label') || b.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom } })`)
    const buttons = await eventually(async () => {
      const now = await roundButtons()
      return now.some((b) => b.name === '回到顶部') ? now : null
    }, 'the back-to-top button', 10000)
    assertEq(buttons.filter((b) => b.name === '回到顶部').length, 1, 'back-to-top buttons')
    const overlapping = buttons.flatMap((a, i) => buttons.slice(i + 1).filter((b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom).map((b) => `${a.name} / ${b.name}`))
    assertEq(overlapping, [], 'round buttons covering each other')
    await js(`${store('ui')}.isPinFloatingToc = false; return true`)
  })

  await test('editing day: a file another program adds to an expanded sub-folder is listed once the window regains focus', async () => {
    const folderRow = treeRow(sub)
    await eventually(async () => js('return !!document.querySelector(arguments[0])', [folderRow]), 'the sub-folder in the tree')
    await driver.clickWhenFree(folderRow)
    await eventually(async () => js('return !!document.querySelector(arguments[0])', [treeRow(path.join(sub, '旧稿.md'))]), 'the sub-folder expanded')
    const added = path.join(sub, '同步来的.md')
    fs.writeFileSync(added, '# 同步来的\n')
    await js('window.dispatchEvent(new Event("focus")); return true')
    await eventually(async () => js('return !!document.querySelector(arguments[0])', [treeRow(added)]), 'the added file listed', 30000)
  })

  await test('editing day: .html, .png and .pdf exports keep the Mermaid diagram drawn and the local image, as the preview shows them', async () => {
    await driver.clickWhenFree(treeRow(doc))
    await eventually(async () => (await js(`return ${store('editor')}.getContent()`)) === DOC, 'the article in the editor')
    const drawn = `const o = document.getElementById('output')
      const img = o && o.querySelector('img'); return !!o && !!o.querySelector('.mermaid svg') && !!img && img.complete && img.naturalWidth === 120`
    await eventually(async () => js(drawn), 'the preview with the diagram and the picture')
    const out = path.join(env.HOME, 'editing-exports')
    fs.mkdirSync(out, { recursive: true })
    const exportTo = async (action, kind, file, whileAsked = async () => {}) => {
      const target = path.join(out, file)
      await js(`${store('export')}[arguments[0]](); return true`, [action])
      await whileAsked()
      const r = await runPythonHelper(env, 'file_dialog.py', [kind, target])
      assertEq(r.status, 0, `${kind} dialog: ${r.out}`)
      return eventually(async () => (fs.existsSync(target) && fs.statSync(target).size > 500 ? fs.readFileSync(target) : null), `the ${file}`, 90000)
    }
    const html = (await exportTo('exportEditorContent2HTML', 'save', 'a.html')).toString('utf8')
    assert(html.includes('<svg') && !html.includes('flowchart LR') && /<img[^>]+src="data:image\/png;base64,/.test(html), 'the .html holds the drawing and the picture')
    // The preview after the export still shows the drawing.
    assert(await js(drawn), 'the preview after the .html export')

    const png = pngPixels(await exportTo('downloadAsCardImage', 'save', 'a.png'))
    const places = await js(`const box = document.querySelector('#output-wrapper>.preview').getBoundingClientRect()
      const centre = (el) => { const r = el.getBoundingClientRect(); return [(r.left + r.right) / 2 - box.left, (r.top + r.bottom) / 2 - box.top] }
      return { width: box.width, picture: centre(document.querySelector('#output img')), node: centre(document.querySelector('#output .mermaid svg .node rect, #output .mermaid svg .node')) }`)
    const scale = png.width / places.width
    const pixel = ([x, y]) => png.at(Math.round(x * scale), Math.round(y * scale))
    const red = pixel(places.picture)
    assert(red[0] > 150 && red[1] < 90 && red[2] < 90, `the picture in the .png: ${red}`)
    // Mermaid's node fill (#ececff), where the source text would leave the page's white.
    const node = pixel(places.node)
    assert(node[2] > 240 && node[2] - node[0] > 8, `the diagram's node in the .png: ${node}`)

    // What is printed is the page's print copy, there while the print dialog asks (the PDF's
    // fonts make it too large for the application's own text reader).
    const printed = `const copy = document.getElementById('print-export-container')
      return copy ? { svg: !!copy.querySelector('.mermaid svg'), source: copy.textContent.includes('flowchart LR'), picture: !!copy.querySelector('img[src^="data:image/png"]') } : null`
    let copy = null
    const pdf = await exportTo('exportEditorContent2PDF', 'print', 'a.pdf', async () => {
      copy = await eventually(async () => js(printed), 'the print copy', 30000)
    })
    assertEq(copy, { svg: true, source: false, picture: true }, 'the print copy')
    assert(pdf.includes('/Subtype /Image'), 'the picture in the .pdf')
    assert(await js(drawn), 'the preview after the .pdf export')
    console.log(`note: a one-page PDF with a picture and a diagram: ${pdf.length} bytes`)
  })

  // The settings dialog through the native menu (chosen through the accessibility bus, as the
  // menu checks do), then a new document over unsaved edits: the page process must live on.
  await test('editing day: a new document after the settings dialog, twice, keeps the page process alive', async () => {
    const owner = nameOwnerPid()
    const from = logSize()
    const alive = async () => js('return !!document.querySelector("[data-view]")').catch(() => false)
    try {
      for (let round = 1; round <= 2; round++) {
        const menu = await runPythonHelper(env, 'menu_click.py', ['preferences', '偏好设置...'])
        assertEq(menu.status, 0, `menu helper: ${menu.out}`)
        await eventually(async () => js('return !!document.querySelector(".cq-agent-settings")'), `round ${round}: the settings dialog`)
        // Its closing button answers once the dialog has finished opening.
        await eventually(async () => {
          if (await js('return !document.querySelector(".cq-agent-settings")')) return true
          await driver.clickWhenFree('.cq-agent-settings__close', 10000).catch(() => {})
          return false
        }, `round ${round}: the settings dialog closed`)
        await driver.clickWhenFree('.cm-content')
        await typeKeys('已编辑')
        await eventually(async () => js(`return ${store('unsaved')}.hasUnsavedChanges`), `round ${round}: the edit unsaved`)
        await chord('n')
        await clickElement('xpath', '//button[contains(normalize-space(), "不保存，直接新建")]')
        await eventually(async () => js(`return (${store('fileBrowser')}.currentFilePath || '').includes('未命名文档') && ${store('editor')}.getContent() === ''`),
          `round ${round}: the new document open`, 30000)
        // Typed into, as a writer does next.
        await driver.clickWhenFree('.cm-content')
        await typeKeys('新的一天')
        await eventually(async () => js(`return ${store('editor')}.getContent() === '新的一天'`), `round ${round}: the new document takes typing`, 30000)
      }
    } finally {
      const crashed = logSince(from).split('\n').filter((l) => l.includes('the page process of window'))
      if (crashed.length || !(await alive())) {
        // The automation session ends with a crash: the instance is ended here.
        driver.session = null
        if (owner) {
          try {
            process.kill(owner, 'SIGTERM')
          } catch {
            // Ended already.
          }
        }
      }
      assertEq(crashed, [], 'page process ends in the log')
    }
  })

  await driver.deleteSession()
}
