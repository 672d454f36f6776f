// The text that the table and account-card dialogs put into the document.

export const TABLE_MIN = 1
export const TABLE_MAX = 100
export const TABLE_DEFAULT = 3

const EMPTY_CELL = '     '

/** A whole number of rows or columns within 1..100; anything else gives null. */
export function tableSize(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN
  if (!Number.isInteger(n) || n < TABLE_MIN || n > TABLE_MAX) return null
  return n
}

/**
 * One cell's text as it may stand between pipes: a "|" would end the cell and a line break the
 * row, and angle brackets would turn typed text into markup.
 */
export function tableCell(text: string): string {
  const cell = text
    .replace(/\r\n|\r|\n/g, ' ')
    .trim()
    // Backslashes before a pipe are doubled so that they cannot un-escape it.
    .replace(/(\\*)\|/g, (_, slashes: string) => `${slashes}${slashes}\\|`)
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
  return cell || EMPTY_CELL
}

const tableLine = (cells: readonly string[]) => `| ${cells.join(' | ')} |\n`

/**
 * A Markdown table: the header row, a "---" separator, then the data rows. `rows` holds the header
 * first; missing cells count as empty.
 */
export function tableMarkdown(rows: readonly (readonly string[])[], columns: number): string {
  const line = (row: readonly string[] | undefined) => tableLine(Array.from({ length: columns }, (_, c) => tableCell(row?.[c] ?? '')))
  const [header, ...data] = rows
  return line(header) + tableLine(Array(columns).fill('---')) + data.map(line).join('')
}

/** Fields of the account-card form, as stored under "mp-profile". */
export interface MpProfile {
  id: string
  name: string
  logo: string
  desc: string
  serviceType: string
  verify: string
}

export const EMPTY_PROFILE: Readonly<MpProfile> = { id: '', name: '', logo: '', desc: '', serviceType: '1', verify: '0' }

/** A stored profile of any shape, with every field a string. */
export function profileFrom(stored: unknown): MpProfile {
  const record = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {}
  const text = (key: keyof MpProfile) => (typeof record[key] === 'string' ? (record[key] as string) : EMPTY_PROFILE[key])
  return { id: text('id'), name: text('name'), logo: text('logo'), desc: text('desc'), serviceType: text('serviceType'), verify: text('verify') }
}

export const trimProfile = (p: MpProfile): MpProfile => profileFrom(Object.fromEntries(Object.entries(p).map(([k, v]) => [k, String(v ?? '').trim()])))

/** Only web addresses count as a logo: anything else would be a link the card's reader follows. */
export function isWebUrl(text: string): boolean {
  try {
    const url = new URL(text)
    return (url.protocol === 'http:' || url.protocol === 'https:') && Boolean(url.hostname)
  } catch {
    return false
  }
}

/** The form's messages for a trimmed profile, by field; empty when it can be inserted. */
export function profileErrors(p: MpProfile): Partial<Record<keyof MpProfile, string>> {
  const errors: Partial<Record<keyof MpProfile, string>> = {}
  if (!p.id) errors.id = '公众号 ID 不能为空'
  if (!p.name) errors.name = '公众号名称 不能为空'
  if (p.logo && !isWebUrl(p.logo)) errors.logo = '公众号 Logo 必须是一个有效的 URL'
  return errors
}

const escapeAttribute = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

/** WeChat's embed element of an Official Account's profile card, for a valid trimmed profile. */
export function accountCardHtml(p: MpProfile, defaultLogo: string): string {
  const attributes: [string, string][] = [
    ['data-pluginname', 'mpprofile'],
    ['data-id', p.id],
    ['data-nickname', p.name],
    ['data-headimg', p.logo || defaultLogo],
  ]
  if (p.desc) attributes.push(['data-signature', p.desc])
  attributes.push(['data-service_type', p.serviceType || '1'], ['data-verify_status', p.verify || '0'])
  const attrs = attributes.map(([name, value]) => ` ${name}="${escapeAttribute(value)}"`).join('')
  return (
    '<section class="mp_profile_iframe_wrp custom_select_card_wrp" nodeleaf="">' +
    `<mp-common-profile class="mpprofile js_uneditable custom_select_card mp_profile_iframe"${attrs}></mp-common-profile>` +
    '<br class="ProseMirror-trailingBreak">' +
    '</section>'
  )
}
