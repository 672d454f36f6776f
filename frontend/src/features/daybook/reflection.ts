// The AI reply to a journal entry. The model call belongs to the agent area, whose text processor
// is handed to the editor at start-up; only its plain text method is used here.

import { editorAi } from '../../editor/actions/aiTypesetting'
import type { JournalMessage } from './dayBook'
import { reflectionPrompt } from './journalText'

export interface ReflectionProcessor {
  processText(text: string, options: { taskType: string; onProgress?: (delta: string, full: string) => void }): Promise<string>
}

export function reflectionProcessor(): ReflectionProcessor | null {
  const p = editorAi.processor as unknown as Partial<ReflectionProcessor> | null
  return p && typeof p.processText === 'function' ? (p as ReflectionProcessor) : null
}

/** Streams the reflection on an entry; the trimmed final text ('' when the model said nothing). */
export async function reflectOn(
  date: string,
  dayMessages: readonly JournalMessage[],
  entry: JournalMessage,
  onText: (text: string) => void,
  processor: ReflectionProcessor | null = reflectionProcessor(),
): Promise<string> {
  if (!processor) throw new Error('AI 服务尚未就绪')
  const text = await processor.processText(reflectionPrompt(date, dayMessages, entry), {
    taskType: 'aiReflection',
    onProgress: (_delta, full) => onText(full),
  })
  return (text ?? '').trim()
}
