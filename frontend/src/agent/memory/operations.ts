// Reading and writing memory on request: the search the tools and the prompt use, the
// digest memory.md, facts the user asked to be remembered, and the writing-style view.

import { addMemoryFact, readMemoryFile, searchMemoryFacts, writeMemoryFile, type MemoryFact } from './commands'
import { memoryCut, normalizeCategory, utcMinute } from './text'

export const MEMORY_NOT_FOUND = '未找到直接匹配的本地记忆。'
const SEARCHED_FILES = ['profile.md', 'facts.md', 'memory.md'] as const

const tagSuffix = (tags: readonly string[] | undefined) => (tags && tags.length > 0 ? ` #${tags.join(' #')}` : '')

function factLine(f: MemoryFact): string {
  return `- facts.db: [${f.category}] ${f.fact}${tagSuffix(f.tags)}`
}

export async function searchMemory(query: string): Promise<string> {
  const [profile, facts, memory, found] = await Promise.all([
    readMemoryFile('profile.md'),
    readMemoryFile('facts.md'),
    readMemoryFile('memory.md'),
    searchMemoryFacts({ query, limit: 12 }),
  ])
  const factLines = found.map(factLine)
  const files = { 'profile.md': profile.content, 'facts.md': facts.content, 'memory.md': memory.content }

  if (!query.trim()) {
    const digest = [files['memory.md'], files['profile.md'], files['facts.md']].find((c) => c.trim()) ?? ''
    const parts = [factLines.length > 0 ? `【结构化事实】\n${factLines.join('\n')}` : '', digest].filter((p) => p)
    return memoryCut(parts.join('\n\n'), 4000)
  }

  const words = query.toLowerCase().split(/\s+/).filter((w) => w)
  const fileLines: string[] = []
  search: for (const name of SEARCHED_FILES) {
    for (const line of files[name].split('\n')) {
      if (fileLines.length >= 12) break search
      const lower = line.toLowerCase()
      if (words.some((w) => lower.includes(w))) fileLines.push(`- ${name}: ${line.trim()}`)
    }
  }
  const lines = [...factLines, ...fileLines]
  return lines.length > 0 ? lines.join('\n') : MEMORY_NOT_FOUND
}

export async function rebuildMemoryDigest(): Promise<string> {
  const [profile, facts, today, week] = await Promise.all(['profile.md', 'facts.md', 'today.md', 'week.md'].map((n) => readMemoryFile(n)))
  const digest = [
    '## 用户画像',
    profile!.content.trim() || '- 暂无长期画像。用户可直接编辑 profile.md。',
    '',
    '## 重要事实',
    facts!.content.trim() || '- 暂无稳定事实。',
    '',
    '## 今天',
    today!.content.trim() || '- 今天暂无可复用记忆。',
    '',
    '## 本周早些时候',
    week!.content.trim() || '- 本周暂无可复用记忆。',
  ].join('\n')
  const cut = memoryCut(digest, 8000)
  await writeMemoryFile('memory.md', cut)
  return cut
}

/** The memory block of a run's system prompt; empty when nothing matches. */
export async function loadMemoryContext(query: string): Promise<string> {
  if (!query.trim()) return rebuildMemoryDigest()
  const found = await searchMemory(query)
  if (!found || found === MEMORY_NOT_FOUND) return ''
  return memoryCut(`## 与当前请求相关的记忆\n${found}`, 4000)
}

export async function rememberManualFact(fact: string, category = 'preference', tags: string[] = []): Promise<string> {
  await addMemoryFact({ fact, category: normalizeCategory(category), tags, sessionId: 'manual' })
  const old = (await readMemoryFile('facts.md')).content.trim()
  // The line keeps the category as given; the database holds the normalised one.
  const line = `- [${category}] ${fact.trim()}（${utcMinute(new Date())}）${tagSuffix(tags)}`
  await writeMemoryFile('facts.md', old ? `${old}\n${line}` : line)
  return rebuildMemoryDigest()
}

const STYLE_WORDS = ['style', '风格', '文风', '语气', '表达', '标题', '结构', '排版', '审美', '偏好']

export async function getWritingStyle(): Promise<string> {
  const [profile, facts, found] = await Promise.all([
    readMemoryFile('profile.md'),
    readMemoryFile('facts.md'),
    searchMemory('风格 文风 写作 标题 结构 排版 审美 偏好'),
  ])
  const structured = found && !found.includes('未找到直接匹配') ? `【结构化记忆】\n${found}` : ''
  const styleLines = `${profile.content}\n${facts.content}`
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && STYLE_WORDS.some((w) => l.includes(w)))
    .slice(0, 12)
  return [structured, styleLines.length > 0 ? styleLines.join('\n') : '暂无明确写作风格记忆。'].filter((p) => p).join('\n\n')
}
