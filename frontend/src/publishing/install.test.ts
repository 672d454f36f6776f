import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { publishing } from './publishingState'

const loads = vi.hoisted(() => ({ count: 0 }))
// Stands for the layer: it shows which of its dialogs are open.
vi.mock('./PublishingHost.vue', () => {
  loads.count++
  return {
    default: defineComponent({ setup: () => () => h('div', { class: 'layer' }, `push ${publishing.pushOpen} upload ${publishing.uploadOpen}`) }),
  }
})

const { installPublishing, OPEN_PUSH_EVENT } = await import('./install')
const { openUploadDialog } = await import('../editor/images/uploadDialog')

afterEach(() => {
  publishing.pushOpen = publishing.uploadOpen = false
})

describe('publishing at start', () => {
  it('loads no dialog until one is asked for, then shows it open, with one layer for every request', async () => {
    installPublishing()
    installPublishing()
    await flushPromises()
    expect(loads.count).toBe(0)
    expect(document.querySelector('.cq-publishing-host')).toBeNull()

    window.dispatchEvent(new Event(OPEN_PUSH_EVENT))
    await vi.waitFor(() => expect(document.querySelector('.layer')?.textContent).toBe('push true upload false'))
    openUploadDialog()
    await flushPromises()
    expect(document.querySelectorAll('.cq-publishing-host')).toHaveLength(1)
    expect(document.querySelector('.layer')?.textContent).toBe('push true upload true')
    expect(loads.count).toBe(1)
  })
})
