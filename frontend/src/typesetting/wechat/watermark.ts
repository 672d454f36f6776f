import { escapeHtml } from '../escape'
import { getTypesettingSettings } from '../settings'

export const WATERMARK_TEXT = '本文采用 Caldora 进行创作排版'

export function watermarkHtml(downloadUrl: string = getTypesettingSettings().downloadUrl): string {
  const url = escapeHtml(downloadUrl)
  const pStyle = [
    'margin: 20px 0 0',
    'padding-top: 10px',
    'border-top: 1px solid rgba(0, 0, 0, 0.08)',
    'font-size: 12px',
    'line-height: 1.6',
    'color: rgba(0, 0, 0, 0.42)',
    'text-align: left',
    'word-break: break-word',
  ].join(';')
  const aStyle = ['color: #576b95', 'text-decoration: none', 'font-size: 12px', 'margin-left: 2px'].join(';')
  return (
    `<p data-caldora-watermark="true" style="${pStyle}">` +
    `<span style="opacity: 0.9;">${WATERMARK_TEXT}，下载地址:</span>` +
    `<a href="${url}" style="${aStyle}">${url}</a></p>`
  )
}

/** Appends the publish watermark once; blank input and HTML that already carries it pass through. */
export function appendCaldoraPublishWatermark(html: string): string {
  if (!html.trim()) return html
  const downloadUrl = getTypesettingSettings().downloadUrl
  const doc = new DOMParser().parseFromString(html, 'text/html')
  const text = (doc.body.textContent ?? '').replace(/\s+/g, ' ')
  const marked = doc.body.querySelector('[data-caldora-watermark="true"]')
  if (!marked && !(text.includes(WATERMARK_TEXT) && text.includes(downloadUrl))) {
    doc.body.insertAdjacentHTML('beforeend', watermarkHtml(downloadUrl))
  }
  return doc.body.innerHTML
}
