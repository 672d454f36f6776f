// End-to-end check of the live preview on a long document, in a window of its own: typing reaches
// the editor and the preview follows it, while the blocks typing did not touch stay as they were.

import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { reloadToEditor as reloadToEditorIn } from './page_settled.mjs'
import { runPythonHelper } from './python_helper.mjs'

export async function livePreviewChecks({ test, driver, binary, assert, eventually, env }) {
  const project = path.join(env.HOME, 'e2e-live-preview')
  fs.mkdirSync(project, { recursive: true })
  const file = path.join(project, 'long.md')
  // The document's pictures come from a server of the test's own, which notes what is asked of it.
  const asked = new Set()
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwH4QZYAwAR8oH+WdZbrcAAAAASUVORK5CYII=', 'base64')
  const pictures = http.createServer((req, res) => {
    asked.add(req.url)
    res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' }).end(png)
  })
  await new Promise((resolve) => pictures.listen(0, '127.0.0.1', resolve))
  const pictureAt = (n) => `http://127.0.0.1:${pictures.address().port}/picture-${n}.png`
  let text = '# 长文\n\n'
  const paragraph = '一段足够长的正文，带着 **粗体** 和 `代码`，写满几行。'.repeat(8)
  let sectionCount = 0
  let lastPicture = 0
  while (text.length < 100000) {
    text += `## 第 ${++sectionCount} 节\n\n${paragraph}\n\n- 要点 ${sectionCount}\n- 再一点\n\n`
    if (sectionCount % 20 === 0) text += `![图 ${(lastPicture = sectionCount)}](${pictureAt(sectionCount)})\n\n`
  }
  text += '结尾的段落。\n'
  fs.writeFileSync(file, text)
  const short = path.join(project, 'short.md')
  fs.writeFileSync(short, '# 短文\n\n只有一段。\n')

  const js = (script, args) => driver.execute(script, args)
  // Opens a file by a click on its row in the tree and waits for it to be the current file. The
  // page notes what the mouse reached; a click that opened nothing is said with that and made
  // once more (a click on a row that moved under the pointer lands on its neighbour).
  const openFromTree = async (target) => {
    const row = `[data-testid="folder-tree"] [data-path="${target}"]`
    const isCurrent = () => js('return !!document.querySelector(arguments[0])?.classList.contains("is-current")', [row])
    for (let attempt = 1; ; attempt++) {
      await js(`window.__e2eTreeClicks = []
        if (!window.__e2eTreeProbe) {
          window.__e2eTreeProbe = true
          for (const type of ['mousedown', 'mouseup', 'click']) document.addEventListener(type, (e) => { const list = document.querySelector('[data-testid=folder-tree]'); const rows = [...list.querySelectorAll('[data-path]')].map((r) => r.dataset.path.split('/').pop() + '@' + Math.round(r.getBoundingClientRect().top)); window.__e2eTreeClicks?.push(type + ' ' + (e.target.closest?.('[data-path]')?.dataset.path ?? e.target.tagName + '.' + e.target.className) + ' at ' + e.clientX + ',' + e.clientY + ' list@' + Math.round(list.getBoundingClientRect().top) + ' ' + rows.join(' ') + ' t' + Math.round(performance.now())) }, true)
        }
        return true`)
      await driver.clickWhenFree(row)
      const opened = await eventually(isCurrent, `${path.basename(target)} current`, attempt === 1 ? 10000 : 60000).then(() => true, (error) => (attempt === 1 ? false : Promise.reject(error)))
      if (opened) return
      console.log(`note: a click on ${path.basename(target)} opened nothing; the page saw ${JSON.stringify(await js('return window.__e2eTreeClicks'))}; clicked again`)
    }
  }
  let started = false
  try {
    await test('live preview: typing into a 100,000-character document shows in the preview, untouched blocks stay', async () => {
      await driver.newSession(binary, ['--automation'])
      started = true
      await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
      // This folder open, and no file of an earlier window's folder to reopen.
      await reloadToEditorIn(
        driver,
        eventually,
        "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]); localStorage.removeItem('MD__cq_last_file');",
        [project],
      )
      await eventually(async () => js('return !!document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}"]`)', [file]), 'the long file listed')
      // Opened as a project, the folder gets its sub-folders, listed above the files: until they
      // are, the rows of the files move down under the pointer.
      await eventually(async () => js('return ["文章", "素材", "排版记录"].every((name) => document.querySelector(`[data-testid=folder-tree] [data-path="${arguments[0]}/${name}"]`))', [project]), 'the project folders listed')
      // The long one opened and, while its preview may still be filling in, the short one: the
      // preview shows the short one alone, at its own height.
      await openFromTree(file)
      await eventually(async () => js('return !!document.querySelector("#output h2")'), 'the long document beginning in the preview', 60000)
      await openFromTree(short)
      await eventually(async () => js('return (document.querySelector("#output")?.textContent || "").includes("只有一段")'), 'the short document in the preview', 60000)
      const alone = await js(`const output = document.querySelector('#output')
        return { h2: output.querySelectorAll('h2').length, reserved: output.style.minHeight, height: output.scrollHeight }`)
      assert(alone.h2 === 0 && alone.reserved === '' && alone.height < 2000, `the short document alone: ${JSON.stringify(alone)}`)
      await openFromTree(file)
      await eventually(async () => js('return [...document.querySelectorAll("#output p")].some((p) => p.textContent.includes("结尾的段落"))'), 'the whole document in the preview', 120000)
      // Filled in, the preview is as high as what it shows: nothing kept in reserve below the end.
      await eventually(async () => js(`const output = document.querySelector('#output')
        const container = output.firstElementChild.getBoundingClientRect()
        return output.style.minHeight === '' && output.getBoundingClientRect().bottom - container.bottom < 100`), 'the preview at its own height')
      // A block far from the typing, marked to see whether it is replaced.
      await js('const p = [...document.querySelectorAll("#output p")].at(-1); p.__e2eKept = true; return true')
      const line = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: '.cm-content .cm-line' })
      await driver.request('POST', driver.s(`/element/${line[Object.keys(line)[0]]}/click`), {})
      const word = 'livetyped'
      await driver.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE010' }, { type: 'keyUp', value: '\uE010' }, ...[...word].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }])] }])
      // The page answers at once with every key in the editor, whatever the preview is doing.
      const typed = await js(`return document.querySelector('.cm-content .cm-line').textContent`)
      assert(typed === `# 长文${word}`, `the first line as typed: ${typed}`)
      await eventually(async () => js('return (document.querySelector("#output h1")?.textContent || "").includes(arguments[0])', [word]), 'the typed word in the preview', 60000)
      const kept = await js('const p = [...document.querySelectorAll("#output p")].at(-1); return !!p.__e2eKept && p.isConnected && document.querySelectorAll("#output h2").length')
      assert(kept > 0, `the far block kept its node: ${kept}`)
      const ids = await js('return [...document.querySelectorAll("#output [data-heading]")].slice(0, 3).map((h) => h.id)')
      assert(JSON.stringify(ids) === '["0","1","2"]', `headings numbered in order: ${JSON.stringify(ids)}`)
    })

    await test('live preview: the pictures of a long document load as the writer scrolls to them', async () => {
      // Shown whole, the document has not asked for the pictures far from the view.
      const count = await js(`return document.querySelectorAll('#output img').length`)
      assert(count === lastPicture / 20 && !asked.has(`/picture-${lastPicture}.png`), `the last of ${count} pictures not asked for before it is near: ${[...asked].join(' ')}`)
      // Scrolled to the end, the last picture is asked for and drawn.
      await js(`const img = [...document.querySelectorAll('#output img')].at(-1); img.scrollIntoView({ block: 'center' }); return true`)
      await eventually(async () => js(`const img = [...document.querySelectorAll('#output img')].at(-1); return img.getAttribute('alt') === arguments[0] && img.complete && img.naturalWidth > 0`, [`图 ${lastPicture}`]), 'the last picture drawn', 60000)
      assert(asked.has(`/picture-${lastPicture}.png`), `the last picture asked for: ${[...asked].length} asked`)
    })

    await test('live preview: a long document shown in runs of blocks is copied for WeChat without them', async () => {
      const runs = await js('return document.querySelectorAll("#output cq-run").length')
      assert(runs > 10, `the long document held in runs: ${runs}`)
      await driver.executeAsync(`const done = arguments[arguments.length - 1]
        window.__CALDORA_IPC__.invoke('plugin:clipboard-manager|write_text', { text: 'e2e' }).then(() => done(true), (e) => done(String(e)))`)
      await driver.clickWhenFree('[data-testid="sidebar-more"]')
      await driver.clickWhenFree('[data-testid="flyout-more-export"]')
      await driver.clickWhenFree('[data-testid="copy-wechat"]')
      let last = ''
      const html = await eventually(async () => {
        const r = await runPythonHelper(env, 'clipboard_html.py', [])
        last = `${r.status} ${r.out.slice(0, 300)}`
        if (r.status !== 0) return null
        const value = JSON.parse(r.out)
        // The theme sets a paragraph's first character apart.
        return value.html && value.html.includes('尾的段落') ? value.html : null
      }, 'the long document on the clipboard', 120000).catch((e) => {
        throw new Error(`${e.message}; last read: ${last}`)
      })
      assert(!html.includes('cq-run') && html.includes('livetyped'), `the copy without the runs, with the typing: ${html.length} characters, runs ${html.includes('cq-run')}`)
      assert(html.includes(pictureAt(lastPicture)) && !/<img[^>]*loading=/.test(html) && !html.includes("data-cq-held"), `the pictures copied as written: ${(html.match(/<img[^>]*>/g) || []).slice(-1)}`)
      // Each section heading once, its first character set apart ("第</span> 12 节").
      const sections = (html.match(/ \d+ 节</g) || []).length
      assert(sections === sectionCount, `every section copied: ${sections} of ${sectionCount}`)
    })

    await test('live preview: a link typed into a long document with citations on lists it, and the style sheets stay', async () => {
      await reloadToEditorIn(driver, eventually, "localStorage.setItem('isCiteStatus', 'true');")
      await driver.clickWhenFree(`[data-testid="folder-tree"] [data-path="${file}"]`)
      await eventually(async () => js('return [...document.querySelectorAll("#output p")].some((p) => p.textContent.includes("结尾的段落"))'), 'the whole document in the preview', 120000)
      // Style sheets put in or taken out restyle the whole long preview; the article's own must stay.
      const styles = await js('const s = [...document.querySelectorAll("#output style")]; s.forEach((e) => (e.__e2eKept = true)); return s.length')
      assert(styles >= 2, `the article's style sheets in the preview: ${styles}`)
      for (const [n, link] of [[1, 'https://example.com/first'], [2, 'https://example.com/second']]) {
        await js(`const editor = window.__CALDORA_AUTOMATION__.pinia._s.get('editor')
          editor.insertTextAt(editor.getContent().length, '\\n\\n见[资料 ${n}](${link})。\\n')
          return true`)
        await eventually(async () => js('return (document.querySelector("#output p.footnotes")?.textContent || "").includes(arguments[0])', [link]), `the citation list with link ${n}`, 60000)
      }
      const after = await js(`const s = [...document.querySelectorAll('#output style')]
        const list = document.querySelector('#output p.footnotes')
        return { count: s.length, kept: s.every((e) => e.__e2eKept), last: !list.nextElementSibling || list.nextElementSibling.localName === 'style', heading: list.previousElementSibling?.textContent }`)
      assert(after.count === styles && after.kept, `the style sheets kept: ${JSON.stringify(after)}`)
      assert(after.last && after.heading === '引用链接', `the citation list at the end, before the style sheets: ${JSON.stringify(after)}`)
      await reloadToEditorIn(driver, eventually, "localStorage.setItem('isCiteStatus', 'false');")
    })
  } finally {
    pictures.close()
    // The next window starts on its own folder: no file of this one is left to reopen.
    if (started) {
      await js(`localStorage.removeItem('MD__cq_last_file')
        addEventListener('pagehide', () => localStorage.removeItem('MD__cq_last_file')); return true`).catch(() => {})
      await driver.deleteSession()
    }
  }
}
