import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createRenderer } from '../renderer'
import { postProcessHtml, renderMarkdown } from '../pipeline'
import { sanitizeArticleHtml } from '../sanitize'
import { generateWeChatInlineHtml } from '../wechat/inline'
import { useBundledSheetsFromDisk } from '../testing'
import { PROFILE_ELEMENT, setupComponents } from './profileCard'

// The markup the insert dialog writes for a card.
function cardMarkup(attrs: Record<string, string>): string {
  const list = Object.entries({ 'data-pluginname': 'mpprofile', 'data-id': 'MzA5', ...attrs })
    .map(([k, v]) => `${k}="${v}"`)
    .join(' ')
  return `<section class="mp_profile_iframe_wrp custom_select_card_wrp" nodeleaf=""><mp-common-profile class="mpprofile js_uneditable custom_select_card mp_profile_iframe" ${list}></mp-common-profile></section>`
}

function renderArticle(markdown: string): string {
  const renderer = createRenderer()
  renderer.reset({ citeStatus: false, legend: 'alt', countStatus: false })
  const { html, readingTime } = renderMarkdown(markdown, renderer)
  return sanitizeArticleHtml(postProcessHtml(html, readingTime, renderer))
}

// Puts the rendered article into the page, as the preview does, and reads the card it draws.
function showInPreview(markdown: string) {
  const output = document.createElement('div')
  output.id = 'output'
  output.innerHTML = renderArticle(`# Title\n\n${markdown}\n\nAfter`)
  document.body.appendChild(output)
  const host = output.querySelector(PROFILE_ELEMENT) as HTMLElement | null
  const card = host?.shadowRoot
  return {
    host,
    card,
    text: (selector: string) => card?.querySelector(selector)?.textContent ?? null,
    cls: (selector: string) => card?.querySelector(selector)?.getAttribute('class') ?? null,
    avatar: () => card?.querySelector('img.wx_profile_avatar')?.getAttribute('src') ?? null,
  }
}

beforeAll(() => {
  useBundledSheetsFromDisk()
  setupComponents()
})
afterEach(() => document.getElementById('output')?.remove())

describe('official-account card in the preview', () => {
  it.each([
    { name: 'personal verification, official account', attrs: { 'data-nickname': '晚风书房', 'data-headimg': 'https://img.test/a.png', 'data-signature': '每周一篇', 'data-service_type': '1', 'data-verify_status': '1' },
      nickname: '晚风书房', desc: '每周一篇', footer: '公众号', badge: 'wx_follow_verify show-verify-personal', avatar: 'https://img.test/a.png' },
    { name: 'company verification, service account', attrs: { 'data-nickname': 'Acme', 'data-headimg': 'https://img.test/b.png', 'data-service_type': '2', 'data-verify_status': '2' },
      nickname: 'Acme', desc: '', footer: '服务号', badge: 'wx_follow_verify show-verify-company', avatar: 'https://img.test/b.png' },
    { name: 'defaults and no avatar', attrs: { 'data-nickname': 'N' },
      nickname: 'N', desc: '', footer: '公众号', badge: 'wx_follow_verify', avatar: '' },
  ])('$name', ({ attrs, nickname, desc, footer, badge, avatar }) => {
    const view = showInPreview(cardMarkup(attrs as Record<string, string>))
    expect(view.card?.mode).toBe('open')
    expect(view.text('#js_a11y_wx_profile_nickname')).toBe(nickname)
    expect(view.text('#js_a11y_wx_profile_desc')).toBe(desc)
    expect(view.text('#js_a11y_wx_profile_logo')).toBe(footer)
    expect(view.cls('.wx_profile_nickname + span')).toBe(badge)
    expect(view.avatar()).toBe(avatar)
    const root = view.card!.querySelector('[role="option"]')!
    expect(root.getAttribute('data-weui-theme')).toBe('light')
    expect(root.getAttribute('tabindex')).toBe('0')
    expect(view.card!.querySelector('style')!.textContent).toContain(':host { all: initial; -webkit-text-size-adjust: inherit; }')
  })

  it('shows hostile attribute values as text; the avatar takes only web and image addresses', () => {
    const cases = [
      { headimg: 'javascript:alert(3)', avatar: '' },
      { headimg: 'file:///etc/passwd', avatar: '' },
      { headimg: ' data:image/png;base64,AAAA', avatar: 'data:image/png;base64,AAAA' },
      { headimg: 'HTTPS://img.test/x.png', avatar: 'HTTPS://img.test/x.png' },
    ]
    for (const { headimg, avatar } of cases) {
      const host = document.createElement(PROFILE_ELEMENT)
      host.setAttribute('data-nickname', '<img src=x onerror=alert(1)><script>alert(2)</script>')
      host.setAttribute('data-signature', '"><b>bold</b>')
      host.setAttribute('data-headimg', headimg)
      document.body.appendChild(host)
      const card = host.shadowRoot!
      expect(card.querySelector('#js_a11y_wx_profile_nickname')!.textContent).toBe('<img src=x onerror=alert(1)><script>alert(2)</script>')
      expect(card.querySelector('#js_a11y_wx_profile_desc')!.textContent).toBe('"><b>bold</b>')
      expect(card.querySelectorAll('script, b, img:not(.wx_profile_avatar)')).toHaveLength(0)
      expect(card.querySelector('img.wx_profile_avatar')!.getAttribute('src')).toBe(avatar)
      host.remove()
    }
  })

  it('keeps no script or handler of hostile card markup in the preview', () => {
    showInPreview(
      cardMarkup({ 'data-nickname': 'N', 'data-headimg': 'javascript:alert(3)', onclick: 'alert(4)' }) +
        '\n\n<mp-common-profile data-nickname="x" onmouseover="alert(5)"><script>alert(6)</script></mp-common-profile>',
    )
    const output = document.getElementById('output')!
    expect(output.querySelectorAll(PROFILE_ELEMENT)).toHaveLength(2)
    expect(output.querySelectorAll('script')).toHaveLength(0)
    expect(output.innerHTML).not.toMatch(/onclick|onmouseover|alert\(6\)/)
  })

  it('is defined once; a second setup leaves the first definition', () => {
    const first = customElements.get(PROFILE_ELEMENT)
    setupComponents()
    expect(customElements.get(PROFILE_ELEMENT)).toBe(first)
  })
})

describe('official-account card in the WeChat copy', () => {
  it('keeps the element with its data attributes and no drawn card', async () => {
    const attrs = { 'data-nickname': '晚风书房', 'data-headimg': 'https://img.test/a.png', 'data-signature': '每周一篇', 'data-service_type': '1', 'data-verify_status': '2' }
    const html = await generateWeChatInlineHtml(renderArticle(cardMarkup(attrs)), '#0F4C81')
    const root = document.createElement('div')
    root.innerHTML = html
    const element = root.querySelector('section.mp_profile_iframe_wrp[nodeleaf] > mp-common-profile.mpprofile.js_uneditable')
    expect(element).not.toBeNull()
    for (const [name, value] of Object.entries({ ...attrs, 'data-pluginname': 'mpprofile', 'data-id': 'MzA5' })) {
      expect(element!.getAttribute(name)).toBe(value)
    }
    expect(html).not.toContain('wx_profile_card')
  })
})
