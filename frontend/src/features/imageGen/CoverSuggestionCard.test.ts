import { afterEach, expect, it } from 'vitest'
import { createApp, h, type App } from 'vue'
import CoverSuggestionCard from './CoverSuggestionCard.vue'

let app: App | null = null
afterEach(() => {
  app?.unmount()
  document.body.innerHTML = ''
})

it('credits the suggested picture to Pixabay and its author', () => {
  const host = document.body.appendChild(document.createElement('div'))
  const cover = { previewUrl: 'https://cdn.test/p.jpg', pageUrl: 'https://pixabay.test/p', user: '山间客', tags: 'lake, spring' }
  app = createApp({ render: () => h(CoverSuggestionCard, { cover, loading: false, applying: false, error: '', searched: true }) })
  app.mount(host)
  expect(host.querySelector('[data-testid=cover-credit]')?.textContent?.trim()).toBe('图片来源 Pixabay · 山间客')
})
