import type { TokenizerAndRendererExtension } from 'marked'
import { escapeHtml } from '../escape'
import { startWithinParagraph } from './blockStart'

const IMAGE = /!\[([^\]]*)\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g
const SLIDER = /^<(!\[[^\]\n]*\]\([^)\n]+\)(?:\s*,\s*!\[[^\]\n]*\]\([^)\n]+\))*)>[ \t]*(?:\n+|$)/

/** "<![a](x),![b](y)>": WeChat's swipeable image strip. */
export const sliderExtension: TokenizerAndRendererExtension = {
  name: 'horizontalSlider',
  level: 'block',
  start: startWithinParagraph(/^<!\[/m),
  tokenizer(src) {
    const match = SLIDER.exec(src)
    if (!match) return undefined
    const images = Array.from(match[1].matchAll(IMAGE), (m) => ({ alt: m[1], src: m[2] }))
    if (images.length === 0) return undefined
    return { type: 'horizontalSlider', raw: match[0], images }
  },
  renderer(token) {
    const slides = (token.images as { alt: string; src: string }[])
      .map(({ alt, src }) => {
        const a = escapeHtml(alt)
        return (
          '<section style="display: inline-block; width: 100%; margin-right: 0; vertical-align: top;">' +
          `<img src="${escapeHtml(src)}" alt="${a}" title="${a}" style="width: 100%; height: auto; border-radius: 4px; vertical-align: top;">` +
          `<p style="margin-top: 5px; font-size: 14px; color: #666; text-align: center; white-space: normal;">${a}</p>` +
          '</section>'
        )
      })
      .join('')
    return (
      '<section style="box-sizing: border-box; font-size: 16px;">' +
      '<section data-role="outer" style="font-family: 微软雅黑; font-size: 16px;">' +
      '<section data-role="paragraph" style="margin: 0px auto; box-sizing: border-box; width: 100%;">' +
      '<section style="margin: 0px auto; text-align: center;">' +
      '<section style="display: inline-block; width: 100%;">' +
      '<section style="overflow-x: scroll; -webkit-overflow-scrolling: touch; white-space: nowrap; width: 100%; text-align: center;">' +
      slides +
      '</section></section></section></section>' +
      '<p style="font-size: 14px; color: #999; text-align: center; margin-top: 5px;">&lt;&lt;&lt; 左右滑动看更多 &gt;&gt;&gt;</p>' +
      '</section></section>'
    )
  },
}
