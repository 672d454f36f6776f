// The native memory folder and facts database as a table of rows over plain maps.

import type { MemoryFact } from '../memory/commands'
import { RecordingCore } from './recordingCore'

export function nativeMemory() {
  const files = new Map<string, string>()
  const daily = new Map<string, string>()
  const facts: MemoryFact[] = []
  const core = new RecordingCore({
    memory_root_dir: () => '/home/u/.caldora/memory',
    memory_read_file: ({ name }) => ({ path: `/m/${name}`, content: files.get(name) ?? '', exists: files.has(name) }),
    memory_write_file: ({ name, content }) => (files.set(name, content), { path: `/m/${name}`, content, exists: true }),
    memory_append_daily: ({ date, content }) => (daily.set(date, (daily.get(date) ?? '') + content), { path: `/m/daily/${date}.md`, content, exists: true }),
    memory_cleanup_daily: () => 0,
    memory_add_fact: ({ input }) => {
      const f = { id: facts.length + 1, fact: input.fact, tags: input.tags ?? [], category: input.category, time: input.time ?? new Date().toISOString(), sessionId: input.sessionId ?? '', score: 0, promoted: false }
      facts.push(f)
      return f
    },
    memory_search: ({ input }) => facts.filter((f) => !input.query || f.fact.includes(input.query)).slice(0, input.limit),
    memory_list_facts: () => facts,
    memory_update_fact_statuses: ({ input }) => {
      for (const u of input.updates) Object.assign(facts.find((f) => f.id === u.id)!, { score: u.score, promoted: u.promoted })
      return input.updates.length
    },
    memory_import_backup: ({ payload }) => ({ fileCount: Object.keys(payload.files).length, dailyCount: Object.keys(payload.daily ?? {}).length, factCount: (payload.facts ?? []).length }),
  })
  return { core, files, daily, facts }
}

