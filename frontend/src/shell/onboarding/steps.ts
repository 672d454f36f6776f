// The rules of the first-run onboarding: its stages, the providers it offers, the provider form
// and the connection test. The providers, the project folder and the model test belong to higher
// areas; they reach the onboarding through `OnboardingServices`.

export type OnboardingStage = 'welcome' | 'workspace' | 'provider' | 'done'
export const STAGES: readonly OnboardingStage[] = ['welcome', 'workspace', 'provider', 'done']

export type OnboardingProtocol = 'openai-compatible' | 'anthropic'
export const PROTOCOL_CHOICES: readonly { value: OnboardingProtocol; label: string }[] = [
  { value: 'openai-compatible', label: 'OpenAI Compatible' },
  { value: 'anthropic', label: 'Anthropic' },
]

export interface OnboardingModel {
  id: string
  label: string
  enabled: boolean
}

export interface OnboardingProvider {
  id: string
  label: string
  description: string
  icon: string
  provider: string
  protocol: string
  endpoint: string
  endpoints: Partial<Record<string, string>>
  apiKey: string
  enabled: boolean
  models: OnboardingModel[]
}

export interface OnboardingServices {
  /** The stored provider list (a fresh copy the onboarding may change). */
  getProviders(): Promise<OnboardingProvider[]>
  /** Stores the whole list; the page hears of the change. */
  saveProviders(list: OnboardingProvider[]): Promise<void>
  /** The provider's own address for a protocol. */
  endpointFor(provider: OnboardingProvider, protocol: OnboardingProtocol): string
  iconUrl(provider: OnboardingProvider): string
  /** One small call on the model with the stored settings; fails with the reason. */
  testConnection(modelId: string): Promise<void>
  setDefaultModel(modelId: string): Promise<void>
  /** Opens the folder as the current project and lists its files. */
  openWorkspace(path: string): Promise<void>
}

const collator = new Intl.Collator('en', { sensitivity: 'base' })

/** The providers as the onboarding lists them: no "custom", by label. */
export function displayOrder<T extends { id: string; label: string }>(list: readonly T[]): T[] {
  return list.filter((p) => p.id !== 'custom').sort((a, b) => collator.compare(a.label, b.label))
}

export const isOllama = (p: Pick<OnboardingProvider, 'provider'>) => p.provider.toUpperCase() === 'OLLAMA'

/** A typed base address as stored: trimmed, one trailing "/" removed. */
export function cleanBaseUrl(text: string): string {
  const trimmed = text.trim()
  return trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed
}

/** The model the test starts with: the first enabled one, else the first. */
export function defaultTestModel(p: OnboardingProvider | undefined): string {
  if (!p) return ''
  return (p.models.find((m) => m.enabled) ?? p.models[0])?.id ?? ''
}

export function canTest(p: OnboardingProvider | undefined, modelId: string): boolean {
  if (!p || !modelId || !p.endpoint.trim()) return false
  return isOllama(p) || p.apiKey.trim() !== ''
}

export function setProtocol(p: OnboardingProvider, protocol: OnboardingProtocol, services: OnboardingServices): void {
  p.protocol = protocol
  const address = services.endpointFor(p, protocol)
  p.endpoint = address
  p.endpoints = { ...p.endpoints, [protocol]: address }
}

export function setBaseUrl(p: OnboardingProvider, text: string): void {
  const address = cleanBaseUrl(text)
  p.endpoint = address
  p.endpoints = { ...p.endpoints, [p.protocol]: address }
}

export interface TestOutcome {
  passed: boolean
  message: string
}

const errorText = (error: unknown): string => {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
  return message.trim() || '连接失败'
}

/**
 * Saves the provider (enabled, with its address and the test model switched on) and tests the
 * model. Only a model that answered becomes the default: a failed one would leave the writer's
 * every later request going to a model that does not work.
 */
export async function runConnectionTest(
  list: OnboardingProvider[],
  providerId: string,
  modelId: string,
  services: OnboardingServices,
): Promise<TestOutcome> {
  const provider = list.find((p) => p.id === providerId)
  const model = provider?.models.find((m) => m.id === modelId)
  if (!provider || !model) return { passed: false, message: '连接失败' }
  const key = isOllama(provider) ? 'ollama-local' : provider.apiKey.trim()
  if (!provider.endpoint.trim()) return { passed: false, message: '请先填写 Base URL' }
  if (!key) return { passed: false, message: '请先填写 API Key' }
  try {
    provider.enabled = true
    setBaseUrl(provider, provider.endpoint)
    if (!isOllama(provider)) provider.apiKey = key
    model.enabled = true
    await services.saveProviders(list)
    await services.testConnection(model.id)
    await services.setDefaultModel(model.id)
    return { passed: true, message: `${provider.label} / ${model.label || model.id} 连接成功` }
  } catch (error) {
    return { passed: false, message: errorText(error) }
  }
}

/** The burst of the done stage: piece i's angle, distance, size, colour and delay. */
export const CONFETTI_COLOURS = ['#5ba88c', '#111111', '#d9dee0', '#cce3d8', '#f4f4f5'] as const
export function confettiPiece(i: number) {
  return {
    angle: (i * 47) % 360,
    distance: 110 + ((i * 19) % 150),
    size: 5 + (i % 4),
    colour: CONFETTI_COLOURS[i % CONFETTI_COLOURS.length],
    delay: (i % 9) * 38,
  }
}
export const CONFETTI_COUNT = 42
