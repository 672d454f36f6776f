// Title candidates read out of a model's streamed answer: "### " headings with their score and the
// reasons listed further down, or else the numbered and bulleted lines of a title section.

export interface TitleCandidate {
  title: string
  score?: number
  stars: number
  reason: string
}

export const MAX_TITLES = 10

export function cleanTitle(raw: string): string {
  let t = raw.trim()
  t = t.replace(/^\d+\s*[.、)\]]\s*/, '').replace(/^[-*•]\s*/, '')
  t = t.replace(/^[「『【"'“‘]+/, '').replace(/[」』】"'”’]+$/, '')
  t = t.replace(/[:：]\s*$/, '')
  return t.replace(/\s+/g, ' ').trim()
}

export function starsOf(score: number | undefined): number {
  if (score === undefined) return 1
  if (score >= 9) return 5
  if (score >= 8) return 4
  if (score >= 7) return 3
  if (score >= 6) return 2
  return 1
}

const SCORE = /(?<!\d)(\d{1,2}(?:\.\d)?)\s*分/

function reasonsOf(lines: string[]): string[] {
  const start = lines.findIndex((l) => l.includes('标题分析说明') || l.includes('标题技巧与点击率分析'))
  if (start < 0) return []
  const out: string[] = []
  for (const line of lines.slice(start + 1)) {
    if (line.startsWith('## ')) break
    if (!/^\d+\s*[.、)]/.test(line)) continue
    const colon = line.search(/[:：]/)
    const text = colon >= 0 ? line.slice(colon + 1) : line.replace(/^\d+\s*[.、)]\s*/, '')
    out.push(text.replace(/^\s*-\s*/, '').replace(/\*\*/g, '').trim())
  }
  return out
}

const SECTION = /^#{2,3}\s*(标题推荐|候选标题|推荐标题|标题候选)/
const RATING_PAREN = /\s*[(（][^()（）]*(推荐指数|评分|打分|分数|★)[^()（）]*[)）]\s*$/

function validTitle(t: string): boolean {
  if (t.length < 4 || /^-+$/.test(t) || /[★☆]/.test(t) || /推荐指数|评分|打分|分数/.test(t)) return false
  if (/\d\s*分/.test(t) || /^\d+\s*[.、)\]]?$/.test(t) || /^[|#>]/.test(t) || /^\*+$/.test(t)) return false
  if (!/[\u4e00-\u9fffA-Za-z]/.test(t)) return false
  const opens = (t.match(/[([{（【「『]/g) ?? []).length
  const closes = (t.match(/[)\]}）】」』]/g) ?? []).length
  return opens === closes
}

export function parseTitles(answer: string): TitleCandidate[] {
  const lines = answer.split('\n').map((l) => l.trim())
  // A heading on a line still being written is not a title yet.
  if (!answer.endsWith('\n') && lines[lines.length - 1]?.startsWith('#')) lines.pop()
  const kept = lines.map((l, i) => ({ l, i })).filter((x) => x.l)
  const plain = kept.map((x) => x.l)

  const headings = kept.filter((x) => x.l.startsWith('### '))
  if (headings.length > 0) {
    const reasons = reasonsOf(plain)
    const out: TitleCandidate[] = []
    headings.forEach((h, n) => {
      const title = cleanTitle(h.l.slice(4))
      if (!title || out.some((c) => c.title === title)) return
      const at = plain.indexOf(h.l, 0)
      let score: number | undefined
      for (let k = at - 1; k >= Math.max(0, at - 3); k--) {
        const m = SCORE.exec(plain[k]!)
        if (m) {
          score = Number(m[1])
          break
        }
      }
      out.push({ title, ...(score !== undefined ? { score } : {}), stars: starsOf(score), reason: reasons[n] ?? '' })
    })
    return out.slice(0, MAX_TITLES)
  }

  let section = plain
  const start = plain.findIndex((l) => SECTION.test(l))
  if (start >= 0) {
    const rest = plain.slice(start + 1)
    const end = rest.findIndex((l) => l.startsWith('## '))
    section = end < 0 ? rest : rest.slice(0, end)
  }
  const out: TitleCandidate[] = []
  for (const line of section) {
    if (!/^(\d+\s*[.、)\]]|[-*•]\s|### )/.test(line)) continue
    const title = cleanTitle(line.replace(/^### /, '').replace(RATING_PAREN, ''))
    if (!validTitle(title) || out.some((c) => c.title === title)) continue
    out.push({ title, stars: 1, reason: '' })
    if (out.length >= MAX_TITLES) break
  }
  return out
}

/** New candidates after those already shown, without repeats, at most ten. */
export function mergeTitles(shown: TitleCandidate[], found: TitleCandidate[]): TitleCandidate[] {
  const out = [...shown]
  for (const c of found) {
    const i = out.findIndex((o) => o.title === c.title)
    if (i >= 0) out[i] = c
    else if (out.length < MAX_TITLES) out.push(c)
  }
  return out.slice(0, MAX_TITLES)
}

/** The document with a title applied: the first line replaced when it is a heading, else a new first line. */
export function applyTitle(doc: string, title: string): string {
  const br = doc.indexOf('\n')
  const first = br < 0 ? doc : doc.slice(0, br)
  if (first.startsWith('#')) return `# ${title}${br < 0 ? '' : doc.slice(br)}`
  return `# ${title}\n\n${doc}`
}
