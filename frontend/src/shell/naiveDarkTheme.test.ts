import { describe, expect, it, vi } from 'vitest'
import type { GlobalTheme } from 'naive-ui'

describe("Naive UI's dark theme, loaded on demand", () => {
  it('loads once, and a failed load is logged and tried again by the next call', async () => {
    vi.resetModules()
    const { loadNaiveDarkTheme, naiveDarkTheme } = await import('./naiveDarkTheme')
    const theme = { name: 'dark' } as GlobalTheme
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const failing = vi.fn(async () => {
      throw new Error('chunk gone')
    })
    await loadNaiveDarkTheme(failing)
    expect(naiveDarkTheme.value).toBeNull()
    expect(error).toHaveBeenCalledWith('[UI] the dark theme did not load', expect.any(Error))

    const load = vi.fn(async () => ({ darkTheme: theme }))
    await Promise.all([loadNaiveDarkTheme(load), loadNaiveDarkTheme(load)])
    await loadNaiveDarkTheme(load)
    expect(load).toHaveBeenCalledTimes(1)
    expect(naiveDarkTheme.value).toBe(theme)
  })

  it('the real module holds the library dark theme', async () => {
    const { darkTheme } = await import('./naiveDarkThemeModule')
    expect(darkTheme.name).toBe('dark')
  })
})
