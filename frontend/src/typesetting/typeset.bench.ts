import { afterAll, bench, describe } from 'vitest'
import { Marked } from 'marked'
import article from './fixtures/article.md?raw'
import { createRenderer } from './renderer'
import { postProcessHtml, renderMarkdown } from './pipeline'
import { applyThemeStyles } from './themeCss'
import { DEFAULT_CODE_THEME, linkCodeTheme } from './codeThemes'
import { generateWeChatInlineHtml } from './wechat/inline'
import { useBundledSheetsFromDisk } from './testing'
import { benchmarkText } from './bench/text'

const text = benchmarkText(article)

useBundledSheetsFromDisk()
const variables = { primaryColor: '#0F4C81', fontFamily: 'serif', fontSize: '16px', paragraphLineHeight: '1.6', paragraphLetterSpacing: '0px', unorderedListStyle: 'disc' }
linkCodeTheme(DEFAULT_CODE_THEME)
const renderer = createRenderer()
const plain = new Marked({ gfm: true, breaks: true })

const timings = { pipeline: [] as number[], raw: [] as number[] }
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

describe(`typesetting a ${text.length}-character article`, () => {
  bench(
    'full pipeline: Markdown → themed → WeChat-ready HTML',
    async () => {
      const start = performance.now()
      applyThemeStyles({ themeName: 'w001', mode: 'builtin', variables })
      renderer.reset({ citeStatus: true, legend: 'alt' })
      const { html, readingTime } = renderMarkdown(text, renderer)
      await generateWeChatInlineHtml(postProcessHtml(html, readingTime, renderer), '#0F4C81')
      timings.pipeline.push(performance.now() - start)
    },
    { iterations: 20, warmupIterations: 3 },
  )

  bench(
    'raw parse by marked',
    () => {
      const start = performance.now()
      plain.parse(text, { async: false })
      timings.raw.push(performance.now() - start)
    },
    { iterations: 50, warmupIterations: 5 },
  )
})

afterAll(() => {
  const pipeline = median(timings.pipeline)
  const raw = median(timings.raw)
  console.log(
    `[bench:typeset] ${text.length} characters: pipeline median ${pipeline.toFixed(2)} ms, ` +
      `raw parse median ${raw.toFixed(2)} ms, ratio ${(pipeline / raw).toFixed(1)}x`,
  )
})
