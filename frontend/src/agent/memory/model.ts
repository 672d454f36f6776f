// The memory's model calls: one non-streamed answer, thinking off, on the turn's model.

import type { AIProviderService } from '../providers'

export type MemoryModelCall = (request: { model: string; system: string; prompt: string }) => Promise<string>

export function createMemoryModel(service?: AIProviderService): MemoryModelCall {
  return async ({ model, system, prompt }) => {
    // The model client loads with the first call, not with the pages that hold the memory.
    const [{ generateText }, { createAIProvider }] = await Promise.all([import('ai'), import('../modelClient')])
    const client = await createAIProvider({ model, thinkingEnabled: false }, ...(service ? [service] : []))
    const result = await generateText({
      model: client.model,
      system,
      prompt,
      ...(client.providerOptions ? { providerOptions: client.providerOptions as never } : {}),
    })
    return result.text
  }
}
