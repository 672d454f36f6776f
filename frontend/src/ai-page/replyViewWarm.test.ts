import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, expect, it, vi } from 'vitest'

// Whether the reply view's module has been loaded.
const loaded = vi.hoisted(() => ({ value: false }))
vi.mock('./MessageText.vue', () => {
  loaded.value = true
  return { default: { name: 'MessageText', render: () => null } }
})

afterEach(() => vi.useRealTimers())

it('loads the reply view a moment after an empty conversation is shown, before any reply needs it', async () => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
  const { default: ConversationView } = await import('./ConversationView.vue')
  const w = mount(ConversationView, { props: { sessionId: 's', messages: [], run: null, showToolDetails: false, activeArtifactMessageId: null } })
  await vi.advanceTimersByTimeAsync(100)
  expect(loaded.value).toBe(false)
  await vi.advanceTimersByTimeAsync(2000)
  vi.useRealTimers()
  await vi.waitFor(() => expect(loaded.value).toBe(true))
  w.unmount()
})
