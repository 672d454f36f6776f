// Runs in a real browser engine: times the whole typesetting pipeline against marked's raw parse
// and posts the medians back to the runner that served this page.
import { Lexer, Marked } from 'marked'
import article from '../fixtures/article.md?raw'
import { createRenderer } from '../renderer'
import { postProcessHtml, renderMarkdown } from '../pipeline'
import { applyThemeStyles } from '../themeCss'
import { DEFAULT_CODE_THEME, linkCodeTheme } from '../codeThemes'
import { generateWeChatInlineHtml } from '../wechat/inline'
import { benchmarkText } from './text'
import { patchPreview } from '../previewPatch'
import { BlockPreview } from '../blockPreview'
import type { BlocksReply, BlocksRequestMessage } from '../blockRender'

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

async function time(runs: number, warmup: number, work: () => unknown): Promise<number> {
  const samples: number[] = []
  for (let i = 0; i < warmup + runs; i++) {
    const start = performance.now()
    await work()
    if (i >= warmup) samples.push(performance.now() - start)
  }
  return median(samples)
}

interface TypingPause {
  chars: number
  block: number
  ready: number
  /** Medians of the page's parts of a pause: the reply taken in, the blocks shown, layout. */
  take: number
  show: number
  layout: number
}

async function typingPauses(): Promise<TypingPause[]> {
  // What a pause in typing costs the page's main thread with the live preview: the text posted to
  // the render worker, then the reply taken in (changed blocks sanitised and inserted, layout,
  // headings numbered, outline). Each stretch of work between two turns of the page counts on its
  // own; the longest is what typing can wait for. Separately: how long until the preview is ready.
  const worker = new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' })
  const options = { citeStatus: true, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false }
  let requestId = 0
  let stretchStart = 0
  let longest = 0
  const endStretch = () => {
    longest = Math.max(longest, performance.now() - stretchStart)
  }
  const typing: TypingPause[] = []
  for (const chars of [20000, 100000, 299000]) {
    const sized = benchmarkText(article, chars)
    const shown = document.createElement('div')
    document.body.append(shown)
    const blockPreview = new BlockPreview({
      yieldToPage: () => {
        void shown.offsetHeight
        endStretch()
        return new Promise((resolve) =>
          setTimeout(() => {
            stretchStart = performance.now()
            resolve()
          }, 0),
        )
      },
    })
    const parts = { take: [] as number[], show: [] as number[], layout: [] as number[] }
    const pause = (text: string) =>
      new Promise<{ block: number; ready: number }>((resolve) => {
        longest = 0
        const posted = performance.now()
        stretchStart = posted
        const message: BlocksRequestMessage = { type: 'blocks', requestId: ++requestId, content: text, options }
        worker.onmessage = async (event: MessageEvent<BlocksReply>) => {
          stretchStart = performance.now()
          const reply = event.data
          void (reply.type === 'blocks' && reply.article.blocks.length)
          if (reply.type === 'error') throw new Error(reply.message)
          if (reply.type !== 'blocks') return
          const received = performance.now()
          await blockPreview.show(shown, reply.article)
          const patched = performance.now()
          void shown.offsetHeight
          const laidOut = performance.now()
          endStretch()
          parts.take.push(received - stretchStart)
          parts.show.push(patched - received)
          parts.layout.push(laidOut - patched)
          resolve({ block: longest, ready: performance.now() - posted })
        }
        worker.postMessage(message)
        endStretch()
      })
    await pause(sized)
    let edits = 0
    const blocks: number[] = []
    const ready: number[] = []
    // Typing goes on at the end of one paragraph in the middle.
    const cut = sized.indexOf('。\n\n', sized.length >> 1)
    for (let i = 0; i < 6; i++) {
      const typed = sized.slice(0, cut) + 'typed'.repeat(++edits) + sized.slice(cut)
      const result = await pause(typed)
      if (i === 0) continue
      blocks.push(result.block)
      ready.push(result.ready)
    }
    const tail = (values: number[]) => median(values.slice(2))
    typing.push({ chars, block: median(blocks), ready: median(ready), take: tail(parts.take), show: tail(parts.show), layout: tail(parts.layout) })
    shown.remove()
  }
  worker.terminate()
  return typing
}

async function main(): Promise<void> {
  if (new URLSearchParams(location.search).get('only') === 'typing') {
    await fetch('/result', { method: 'POST', body: JSON.stringify({ agent: navigator.userAgent, typing: await typingPauses() }) })
    return
  }
  const text = benchmarkText(article)
  const variables = { primaryColor: '#0F4C81', fontFamily: 'serif', fontSize: '16px', paragraphLineHeight: '1.6', paragraphLetterSpacing: '0px', unorderedListStyle: 'disc' }
  linkCodeTheme(DEFAULT_CODE_THEME)
  const renderer = createRenderer()
  const plain = new Marked({ gfm: true, breaks: true })
  let size = 0
  const pipeline = await time(15, 3, async () => {
    applyThemeStyles({ themeName: 'w001', mode: 'builtin', variables })
    renderer.reset({ citeStatus: true, legend: 'alt' })
    const { html, readingTime } = renderMarkdown(text, renderer)
    size = (await generateWeChatInlineHtml(postProcessHtml(html, readingTime, renderer), '#0F4C81')).length
  })
  const raw = await time(40, 5, () => plain.parse(text, { async: false }))
  // Where the time goes, for whoever tunes the pipeline.
  const rawLex = await time(20, 3, () => plain.lexer(text))
  const lex = await time(10, 2, () => renderer.lex(text))
  const parse = await time(10, 2, () => renderer.parse(text))
  const rendered = renderMarkdown(text, renderer)
  const sanitize = (await time(10, 2, () => renderMarkdown(text, renderer))) - parse
  const themed = postProcessHtml(rendered.html, rendered.readingTime, renderer)
  const preview = document.createElement('div')
  document.body.append(preview)
  const insert = await time(10, 2, () => {
    preview.innerHTML = themed
    return preview.offsetHeight
  })
  // Typing: one paragraph in the middle changed, patched into the shown preview.
  const middle = text.indexOf('\n\n', text.length >> 1) + 2
  const edited = renderMarkdown(text.slice(0, middle) + 'typed ' + text.slice(middle), renderer)
  const themedEdit = postProcessHtml(edited.html, edited.readingTime, renderer)
  let flip = false
  const patch = await time(10, 2, () => {
    flip = !flip
    patchPreview(preview, flip ? themedEdit : themed)
    return preview.offsetHeight
  })
  const convert = await time(10, 2, () => generateWeChatInlineHtml(themed, '#0F4C81'))
  // How lexing grows with the document: linear growth means about 16x from 10k to 160k characters.
  const growth: Array<{ chars: number; lex: number; rawLex: number; plainRules: number }> = []
  for (const chars of [10000, 20000, 40000, 80000, 160000]) {
    const sized = benchmarkText(article, chars)
    const runs = chars > 40000 ? 3 : 5
    growth.push({
      chars,
      lex: await time(runs, 1, () => renderer.lex(sized)),
      rawLex: await time(runs, 1, () => plain.lexer(sized)),
      plainRules: await time(runs, 1, () => Lexer.lex(sized, plain.defaults)),
    })
  }
  const typing = await typingPauses()
  await fetch('/result', {
    method: 'POST',
    body: JSON.stringify({
      chars: text.length,
      pipeline,
      raw,
      rawLex,
      size,
      agent: navigator.userAgent,
      stages: { lex, parse, sanitize, 'preview insert': insert, 'preview patch after an edit': patch, convert },
      growth,
      typing,
    }),
  })
}

main().catch((error) => fetch('/result', { method: 'POST', body: JSON.stringify({ error: String(error?.stack ?? error) }) }))
