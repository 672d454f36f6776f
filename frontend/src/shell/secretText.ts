// Secrets never reach a text the page shows or logs: every toast, error message and native log
// line passes through maskSecretText, which hides the configured secrets (read from the
// credential store's values) and anything shaped like a common API key or a URL password.

const MASK = '****'
// Fields of a stored credential record whose value is secret.
const SECRET_FIELD = /(key|secret|token|password|passwd|pwd|credential|authorization|signature)$/i
// A configured value shorter than this is not searched for (it would mask ordinary words).
const MIN_SECRET_LENGTH = 6

// Key shapes of common services, masked whether or not the key is configured here. "*" and "…"
// are part of a key a service quotes half-masked ("sk-proj-****…9137").
const KEY_SHAPES: RegExp[] = [
  /(?<![A-Za-z0-9])sk-[A-Za-z0-9_*…-]{8,}/g,
  /(?<![A-Za-z0-9])AIza[A-Za-z0-9_-]{20,}/g,
  /(?<![A-Za-z0-9])(ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{16,}/g,
  /(?<![A-Za-z0-9])github_pat_[A-Za-z0-9_]{16,}/g,
  /(?<![A-Za-z0-9])xox[abprs]-[A-Za-z0-9-]{8,}/g,
]
// The password of a URL's user part: "https://user:token@host" → "https://user:****@host".
const URL_PASSWORD = /([a-z][a-z0-9+.-]*:\/\/[^\s/@:]*):[^\s/@]+@/gi

/**
 * Where the page's masking function is left for the early bootstrap, which is bundled apart and
 * so has a copy of this module that knows no configured secret; it forwards console records.
 */
export const LOG_MASK_SLOT = '__CALDORA_LOG_MASK'

let source: () => Iterable<string | null | undefined> = () => []
let cachedFrom: string[] = []
let cachedSecrets: string[] = []

/** Where the configured secrets come from: the raw values of the credential store. */
export function setSecretSource(read: () => Iterable<string | null | undefined>): void {
  source = read
  cachedFrom = []
  cachedSecrets = []
  if (typeof window !== 'undefined') Object.defineProperty(window, LOG_MASK_SLOT, { value: (text: string) => maskSecretText(text), configurable: true })
}

function collect(value: unknown, field: string | null, into: Set<string>): void {
  if (typeof value === 'string') {
    const v = value.trim()
    if (v.length >= MIN_SECRET_LENGTH && (field === null || SECRET_FIELD.test(field))) into.add(v)
  } else if (Array.isArray(value)) {
    for (const item of value) collect(item, field, into)
  } else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) collect(v, k, into)
  }
}

/** The secret strings of stored credential values: a plain value whole, a JSON record's secret fields. */
export function secretsOf(values: Iterable<string | null | undefined>): string[] {
  const found = new Set<string>()
  for (const raw of values) {
    if (typeof raw !== 'string' || !raw.trim()) continue
    let parsed: unknown
    try {
      parsed = JSON.parse(raw)
    } catch {
      parsed = undefined
    }
    if (parsed && typeof parsed === 'object') collect(parsed, '', found)
    else collect(typeof parsed === 'string' ? parsed : raw, null, found)
  }
  // Longest first, so a secret that contains another is masked whole.
  return [...found].sort((a, b) => b.length - a.length)
}

function configuredSecrets(): string[] {
  let values: string[]
  try {
    values = [...source()].filter((v): v is string => typeof v === 'string')
  } catch {
    values = []
  }
  if (values.length !== cachedFrom.length || values.some((v, i) => v !== cachedFrom[i])) {
    cachedFrom = values
    cachedSecrets = secretsOf(values)
  }
  return cachedSecrets
}

/** The shown form of a secret: its short scheme prefix ("sk-") kept, the rest hidden. */
export function maskedForm(secret: string): string {
  const prefix = /^[A-Za-z]{2,4}[-_]/.exec(secret)?.[0] ?? ''
  return `${prefix}…${MASK}`
}

/** The text with every configured secret and every key-shaped string masked. */
export function maskSecretText(text: string, extraSecrets: readonly string[] = []): string {
  if (typeof text !== 'string' || !text) return text
  let out = text
  for (const secret of [...extraSecrets.filter((s) => s && s.length >= MIN_SECRET_LENGTH), ...configuredSecrets()]) {
    if (out.includes(secret)) out = out.split(secret).join(maskedForm(secret))
  }
  for (const shape of KEY_SHAPES) out = out.replace(shape, (match) => (match.endsWith(`…${MASK}`) ? match : maskedForm(match)))
  return out.replace(URL_PASSWORD, `$1:${MASK}@`)
}
