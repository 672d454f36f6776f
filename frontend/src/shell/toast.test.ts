import { afterEach, describe, expect, it, vi } from 'vitest'
import { toast, toasts } from './toast'

afterEach(() => {
  vi.useRealTimers()
  toasts.splice(0)
})

describe('toasts', () => {
  it('replace a toast of the same id, expire on time, and keep loading ones until replaced', () => {
    vi.useFakeTimers()
    toast.loading('上传中', { id: 'up' })
    toast.info('hello')
    vi.advanceTimersByTime(10_000)
    expect(toasts.map((t) => [t.type, t.text])).toEqual([['loading', '上传中']])

    toast.success('上传成功', { id: 'up', duration: 1800 })
    expect(toasts.map((t) => [t.id, t.type, t.text])).toEqual([['up', 'success', '上传成功']])
    vi.advanceTimersByTime(1799)
    expect(toasts.length).toBe(1)
    vi.advanceTimersByTime(1)
    expect(toasts.length).toBe(0)
  })
})
