import { describe, expect, it, vi } from 'vitest'
import { toasts } from '../shell/toast'
import { publishing } from './publishingState'

const loads = vi.hoisted(() => ({ count: 0 }))
// The layer's code cannot be loaded (a damaged or missing file of the build).
vi.mock('./PublishingHost.vue', () => {
  loads.count++
  throw new Error('the file is missing')
})

const { installPublishing, OPEN_PUSH_EVENT } = await import('./install')
const { openUploadDialog } = await import('../editor/images/uploadDialog')

describe('publishing whose dialogs cannot load', () => {
  it.each([
    ['发布到公众号', () => window.dispatchEvent(new Event(OPEN_PUSH_EVENT))],
    ['上传图片', () => openUploadDialog()],
  ])('says so when 「%s」 is asked for, leaves no dialog marked open, and tries again on the next request', async (label, request) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    installPublishing()
    toasts.splice(0)
    const before = loads.count
    request()
    // The module loader words the failure its own way; the writer is told which window failed.
    await vi.waitFor(() => expect(toasts.map((t) => `${t.type}:${t.text}`)).toContainEqual(expect.stringMatching(`^error:「${label}」窗口加载失败：.+`)))
    expect([publishing.pushOpen, publishing.uploadOpen]).toEqual([false, false])
    expect(document.querySelector('.cq-publishing-host')).toBeNull()
    request()
    await vi.waitFor(() => expect(loads.count).toBe(before + 2))
  })
})
