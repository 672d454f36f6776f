// End-to-end checks of taking an article out of the editor in a fresh application window: the
// sidebar's exports through the real save and print dialogs, and the files they leave on disk.

import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { reloadToEditor } from './page_settled.mjs'

export async function editorExportChecks({ test, driver, binary, assert, assertEq, eventually, env, here }) {
  const out = path.join(env.HOME, 'e2e-exports')
  fs.mkdirSync(out, { recursive: true })
  const heading = `Export e2e ${process.pid}`

  const find = (using, value) => driver.request('POST', driver.s('/element'), { using, value })
  const elementId = (el) => el[Object.keys(el)[0]]
  const clickEl = async (using, value) => driver.request('POST', driver.s(`/element/${elementId(await find(using, value))}/click`), {})
  const click = (css) => clickEl('css selector', css)
  const clickButton = (label) => clickEl('xpath', `//button[normalize-space()="${label}"]`)
  const js = (script, args) => driver.execute(script, args)
  const answerDialog = (kind, target) => {
    const r = spawnSync('/usr/bin/python3', [path.join(here, 'file_dialog.py'), kind, target], { env, encoding: 'utf8', timeout: 90000 })
    assert(r.status === 0, `${kind} dialog helper failed (${r.status}): ${r.stdout}${r.stderr}`)
  }
  // The sidebar's way to the import and export flyout: 更多 › 文件 › 导入导出 ›.
  async function exportVia(label) {
    await click('[data-testid="sidebar-more"]')
    await clickButton('文件 ›')
    // The entry shows its shortcut after the label.
    await clickEl('xpath', '//button[starts-with(normalize-space(), "导入导出")]')
    await clickButton(label)
  }
  const savesToday = () =>
    js(`const map = JSON.parse(localStorage.getItem('MD__dailyProgress') || '{}');
        const d = new Date(); const pad = (n) => String(n).padStart(2, '0');
        const day = map[d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate())];
        return day ? day.saveCount : 0`)

  let started = false
  await test('export: an article is typed into a fresh editor', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => js('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    // A fresh editor: not the file the previous window left open (the start reopens it).
    await reloadToEditor(driver, eventually, "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.removeItem('MD__cq_last_file'); addEventListener('pagehide', () => localStorage.removeItem('MD__cq_last_file'));")
    await click('.cm-content')
    await driver.request('POST', driver.s(`/element/${elementId(await find('css selector', '.cm-content'))}/value`), {
      text: `# ${heading}\uE007\uE007A paragraph with **bold** words.`,
    })
    await eventually(
      async () => js('const o = document.getElementById("output"); return !!o && !!o.querySelector("h1") && o.querySelector("h1").textContent.includes(arguments[0]) && !!o.querySelector("p strong")', [heading]),
      'the preview',
    )
  })
  if (!started) return

  await test('export: .html through the save dialog leaves a styled page on disk and counts a save', async () => {
    const target = path.join(out, 'article.html')
    const before = await savesToday()
    await exportVia('导出 .html')
    answerDialog('save', target)
    const html = await eventually(async () => (fs.existsSync(target) ? fs.readFileSync(target, 'utf8') : null), 'the HTML file')
    assert(html.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8"><title>untitled</title><style>'), html.slice(0, 200))
    assert(html.includes(heading) && /<strong[^>]*>bold<\/strong>/.test(html), 'the article in the file')
    assert(!html.includes('#output'), 'theme selectors unscoped')
    assert(html.includes('<div class="cq-export-article" style="width: 750px; margin: auto; padding: 20px;">'), 'the page column')
    const themeCss = /<style>([\s\S]*?)<\/style>/.exec(html)[1]
    assert(themeCss.includes('.cq-export-article,') && !/(^|[{}])\s*,/.test(themeCss), 'the article box rules kept whole')
    await eventually(async () => (await savesToday()) === before + 1, 'one save counted')
  })

  await test('export: .png through the save dialog leaves a picture of the preview on disk', async () => {
    const target = path.join(out, 'article.png')
    await exportVia('导出 .png')
    answerDialog('save', target)
    const png = await eventually(async () => (fs.existsSync(target) && fs.statSync(target).size > 1000 ? fs.readFileSync(target) : null), 'the PNG file')
    assertEq([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature')
    const previewWidth = await js('return document.querySelector("#output-wrapper>.preview").offsetWidth')
    // Drawn at twice the size at least.
    assert(png.readUInt32BE(16) >= 2 * previewWidth, `picture width ${png.readUInt32BE(16)} for a preview of ${previewWidth}`)
  })

  await test('export: .pdf through the print dialog leaves the article as a PDF on disk', async () => {
    const target = path.join(out, 'article.pdf')
    await exportVia('导出 .pdf')
    answerDialog('print', target)
    const pdf = await eventually(async () => (fs.existsSync(target) && fs.statSync(target).size > 500 ? fs.readFileSync(target) : null), 'the PDF file', 90000)
    assertEq(pdf.subarray(0, 5).toString('latin1'), '%PDF-', 'PDF header')
    // Read back through the application's own document text reader.
    const read = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__CALDORA_IPC__.invoke('attachment_extract_text', { filePath: arguments[0] }).then((v) => done(JSON.stringify(v)), (e) => done('failed: ' + e))`,
      [target],
    )
    assert(read.includes(heading) && read.includes('bold'), `the article in the PDF: ${read.slice(0, 400)}`)
    assert(!read.includes('复制到公众号') && !read.includes('工作空间'), `only the article is printed, not the page around it: ${read.slice(0, 400)}`)
    await eventually(async () => js('return !document.getElementById("print-export-container")'), 'the print copy removed', 60000)
  })

  await driver.deleteSession()
}
