// Provider settings that point every built-in service at a fake model server.

import { AIProviderService, getDefaultProviders, type ProviderRecord, type ProviderStore } from '../providers'

export class MemoryProviderStore implements ProviderStore {
  readonly values = new Map<string, string>()
  readonly aside = new Map<string, string>()

  async read(key: string): Promise<string | null> {
    return this.values.get(key) ?? null
  }
  async write(key: string, value: string): Promise<void> {
    this.values.set(key, value)
  }
  async keepAside(key: string, value: string): Promise<string> {
    const name = `${key}.unreadable.${this.aside.size + 1}`
    this.aside.set(name, value)
    return name
  }
}

/** The built-ins with keys set and every address moved to the given origin (same paths). */
export function providersAt(origin: string, keys: Record<string, string> = {}): ProviderRecord[] {
  return getDefaultProviders().map((p) => {
    const endpoints = Object.fromEntries(
      Object.entries(p.endpoints).map(([proto, url]) => [proto, origin + new URL(url as string).pathname.replace(/\/$/, '')]),
    )
    return {
      ...p,
      enabled: true,
      apiKey: keys[p.id] ?? `key-${p.id}`,
      endpoints,
      endpoint: (endpoints as Record<string, string>)[p.protocol] ?? '',
    }
  })
}

export function serviceWith(providers: ProviderRecord[] | null, notices: string[] = []): { service: AIProviderService; store: MemoryProviderStore } {
  const store = new MemoryProviderStore()
  if (providers) store.values.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: 1, providers }))
  const service = new AIProviderService(async () => store, (m) => notices.push(m), () => undefined)
  return { service, store }
}
