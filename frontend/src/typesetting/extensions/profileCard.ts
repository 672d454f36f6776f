// WeChat's official-account card in the preview. The article keeps the `mp-common-profile` element
// with its data attributes (WeChat's editor turns that back into its card); this element draws
// the card inside the page so the writer sees it. Every attribute is shown as text or as an image
// source only, so hostile attributes cannot add markup.

export const PROFILE_ELEMENT = 'mp-common-profile'

const HOST_STYLE = ':host { all: initial; -webkit-text-size-adjust: inherit; }'

const CARD_STYLE = `
.wx_profile_card {
  --weui-BG-0: #ededed; --weui-BG-2: #fff; --weui-FG-0: rgba(0,0,0,.9); --weui-FG-1: rgba(0,0,0,.55);
  --weui-FG-2: rgba(0,0,0,.3); --weui-FG-3: rgba(0,0,0,.1); --weui-BRAND: #07c160; --weui-BLUE: #10aeff;
  display: block; margin: 16px 0; font-family: system-ui, -apple-system, "PingFang SC", "Microsoft YaHei", sans-serif;
  font-size: 14px; line-height: 1.4; color: var(--weui-FG-0); outline: none;
}
.wx_profile_card[data-weui-theme="dark"] {
  --weui-BG-0: #111; --weui-BG-2: #191919; --weui-FG-0: rgba(255,255,255,.8); --weui-FG-1: rgba(255,255,255,.5);
  --weui-FG-2: rgba(255,255,255,.3); --weui-FG-3: rgba(255,255,255,.05);
}
.wx_profile_card_inner { background: var(--weui-BG-2); border: 1px solid var(--weui-FG-3); border-radius: 8px; overflow: hidden; }
.wx_profile_card_bd { padding: 16px; }
.weui-flex { display: flex; align-items: center; }
.weui-flex__item { flex: 1; min-width: 0; }
.wx_profile_bd { display: block; position: relative; padding-right: 20px; }
.wx_profile_hd { margin-right: 12px; flex-shrink: 0; }
.wx_profile_avatar { display: block; width: 48px; height: 48px; border-radius: 50%; background: var(--weui-BG-0); object-fit: cover; }
.wx_profile_nickname_wrp { display: flex; align-items: center; min-width: 0; }
.wx_profile_nickname { font-size: 17px; font-weight: 500; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.wx_follow_verify { display: none; width: 16px; height: 16px; margin-left: 4px; flex-shrink: 0; border-radius: 50%; }
.wx_follow_verify.show-verify-personal { display: inline-block; background: var(--weui-BRAND); }
.wx_follow_verify.show-verify-company { display: inline-block; background: var(--weui-BLUE); }
.wx_profile_desc { margin-top: 4px; color: var(--weui-FG-1); font-size: 14px; overflow: hidden; text-overflow: ellipsis;
  display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; }
.weui-icon-arrow { display: inline-block; width: 8px; height: 8px; margin-left: 8px; border-top: 2px solid var(--weui-FG-2);
  border-right: 2px solid var(--weui-FG-2); transform: rotate(45deg); position: absolute; right: 4px; top: 50%; margin-top: -5px; }
.wx_profile_card_ft { padding: 8px 16px; border-top: 1px solid var(--weui-FG-3); color: var(--weui-FG-1); font-size: 12px; }
.weui-a11y_ref { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
`

export interface ProfileCardData {
  nickname: string
  headimg: string
  signature: string
  serviceType: string
  verifyStatus: string
}

export function profileCardData(element: Element): ProfileCardData {
  return {
    nickname: element.getAttribute('data-nickname') ?? '',
    headimg: element.getAttribute('data-headimg') ?? '',
    signature: element.getAttribute('data-signature') ?? '',
    serviceType: element.getAttribute('data-service_type') ?? '1',
    verifyStatus: element.getAttribute('data-verify_status') ?? '0',
  }
}

type Spec = { tag: string; attrs?: Record<string, string>; text?: string; children?: Spec[] }

function build(doc: Document, spec: Spec): Element {
  const el = doc.createElement(spec.tag)
  for (const [name, value] of Object.entries(spec.attrs ?? {})) el.setAttribute(name, value)
  if (spec.text !== undefined) el.textContent = spec.text
  for (const child of spec.children ?? []) el.appendChild(build(doc, child))
  return el
}

// Only http(s), data images and same-page relative addresses become the avatar; anything else
// (javascript:, file: …) leaves the avatar empty.
function avatarSource(address: string): string {
  const value = address.trim()
  if (!value) return ''
  if (/^data:image\//i.test(value)) return value
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(value)?.[1]?.toLowerCase()
  if (!scheme) return value
  return scheme === 'http' || scheme === 'https' ? value : ''
}

/** The card's markup for the given data, built as elements of `doc`. */
export function buildProfileCard(doc: Document, data: ProfileCardData): Element {
  const verifyClass =
    data.verifyStatus === '1' ? ' show-verify-personal' : data.verifyStatus === '2' ? ' show-verify-company' : ''
  return build(doc, {
    tag: 'div',
    attrs: {
      role: 'option',
      tabindex: '0',
      'aria-labelledby':
        'js_a11y_wx_profile_nickname js_a11y_comma js_a11y_wx_profile_desc js_a11y_comma0 js_a11y_wx_profile_tips js_a11y_comma1 js_a11y_wx_profile_logo',
      class: 'appmsg_card_context wx_profile_card wx-root wx_tap_card wx_card_root common-web',
      'data-weui-theme': 'light',
    },
    children: [
      {
        tag: 'div',
        attrs: { class: 'wx_profile_card_inner' },
        children: [
          {
            tag: 'div',
            attrs: { class: 'wx_profile_card_bd', 'aria-hidden': 'true' },
            children: [
              {
                tag: 'div',
                attrs: { class: 'wx_profile weui-flex' },
                children: [
                  {
                    tag: 'div',
                    attrs: { class: 'wx_profile_hd' },
                    children: [{ tag: 'img', attrs: { class: 'wx_profile_avatar', src: avatarSource(data.headimg), alt: '' } }],
                  },
                  {
                    tag: 'div',
                    attrs: { class: 'wx_profile_bd weui-flex weui-flex__item' },
                    children: [
                      {
                        tag: 'div',
                        attrs: { class: 'wx_profile_nickname_wrp' },
                        children: [
                          { tag: 'strong', attrs: { id: 'js_a11y_wx_profile_nickname', class: 'wx_profile_nickname' }, text: data.nickname },
                          { tag: 'span', attrs: { class: `wx_follow_verify${verifyClass}` } },
                        ],
                      },
                      { tag: 'div', attrs: { id: 'js_a11y_wx_profile_desc', class: 'wx_profile_desc' }, text: data.signature },
                      { tag: 'i', attrs: { class: 'weui-icon-arrow' } },
                    ],
                  },
                ],
              },
            ],
          },
          {
            tag: 'div',
            attrs: { id: 'js_a11y_wx_profile_logo', class: 'wx_profile_card_ft', 'aria-hidden': 'true' },
            text: data.serviceType === '1' ? '公众号' : '服务号',
          },
        ],
      },
      { tag: 'span', attrs: { id: 'js_a11y_comma', class: 'weui-a11y_ref' }, text: '，' },
    ],
  })
}

/** Renders the card into the shadow root of a `mp-common-profile` element. */
export function renderProfileCard(host: HTMLElement): void {
  const root = host.shadowRoot ?? host.attachShadow({ mode: 'open' })
  const doc = host.ownerDocument
  const style = doc.createElement('style')
  style.textContent = `${HOST_STYLE}\n${CARD_STYLE}`
  root.replaceChildren(style, buildProfileCard(doc, profileCardData(host)))
}

/** Defines `mp-common-profile` in the page unless something already did. */
export function setupComponents(registry: CustomElementRegistry | undefined = globalThis.customElements): void {
  if (!registry || registry.get(PROFILE_ELEMENT)) return
  registry.define(
    PROFILE_ELEMENT,
    class extends HTMLElement {
      connectedCallback() {
        renderProfileCard(this)
      }
    },
  )
}
