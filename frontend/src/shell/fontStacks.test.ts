import { afterEach, describe, expect, it, vi } from 'vitest'
import { formatFontStack, parseFontStack } from './fontStacks'

afterEach(() => {
  delete window.__CALDORA_IPC__
  vi.resetModules()
})

// A shell that knows the given faces; the calls it got.
function shellWith(installed: string[], fail = false) {
  const invoke = vi.fn(async (_cmd: string, args?: { families: string[] }) => {
    if (fail) throw new Error('no fonts service')
    return (args?.families ?? []).filter((f) => installed.includes(f))
  })
  window.__CALDORA_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn(), emitTo: vi.fn(), windowLabel: 'main' } as never
  return invoke
}

const STACK = '-apple-system-font,BlinkMacSystemFont, Helvetica Neue, PingFang SC, Hiragino Sans GB , Microsoft YaHei UI , Microsoft YaHei ,Arial,sans-serif'

describe('font stacks', () => {
  it.each([
    [STACK, ['-apple-system-font', 'BlinkMacSystemFont', 'Helvetica Neue', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei UI', 'Microsoft YaHei', 'Arial', 'sans-serif']],
    [`Menlo, Monaco, "SF Mono", 'Cascadia Code', "Courier New", monospace`, ['Menlo', 'Monaco', 'SF Mono', 'Cascadia Code', 'Courier New', 'monospace']],
    ['"A, B", C', ['A, B', 'C']],
    [' , serif,, ', ['serif']],
    ['"a\\"b", c', ['a"b', 'c']],
  ])('reads the names of %j', (stack, names) => {
    expect(parseFontStack(stack)).toEqual(names)
  })

  it('writes keywords bare and families quoted', () => {
    expect(formatFontStack(['-apple-system-font', 'WenQuanYi Micro Hei', 'sans-serif', 'a"b'])).toBe('-apple-system-font, "WenQuanYi Micro Hei", sans-serif, "a\\"b"')
  })

  it.each([
    ['keeps the faces the engine draws with, in order', ['Arial'], false, STACK, '-apple-system-font, "Arial", sans-serif'],
    ['leaves the stack as written when nothing would be left', [], false, 'Menlo, Monaco', 'Menlo, Monaco'],
    ['leaves it as written when the shell cannot say', ['Arial'], true, STACK, STACK],
  ])('%s', async (_name, installed, fail, stack, expected) => {
    shellWith(installed, fail)
    const { usableFontStack } = await import('./fontStacks')
    await expect(usableFontStack(stack)).resolves.toBe(expected)
  })

  it('asks the shell once per name, only for named faces', async () => {
    const invoke = shellWith(['Arial'])
    const { usableFontStack } = await import('./fontStacks')
    await usableFontStack(STACK)
    await usableFontStack('Arial, "PingFang SC", Menlo, monospace')
    expect(invoke.mock.calls.map((c) => c[1]?.families)).toEqual([
      ['BlinkMacSystemFont', 'Helvetica Neue', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei UI', 'Microsoft YaHei', 'Arial'],
      ['Menlo'],
    ])
    expect(invoke.mock.calls.every((c) => c[0] === 'plugin:fonts|usable_families')).toBe(true)
  })

  it('asks once for all the stacks it is given, and knows them afterwards without asking', async () => {
    const invoke = shellWith(['Arial', 'Noto Sans Mono'])
    const { knownUsableFontStack, usableFontStacks } = await import('./fontStacks')
    expect(knownUsableFontStack(STACK)).toBeNull()
    await expect(usableFontStacks([STACK, 'Menlo, "Noto Sans Mono", monospace', 'serif'])).resolves.toEqual([
      '-apple-system-font, "Arial", sans-serif',
      '"Noto Sans Mono", monospace',
      'serif',
    ])
    expect(invoke).toHaveBeenCalledTimes(1)
    expect(knownUsableFontStack('Arial, Menlo, monospace')).toBe('"Arial", monospace')
    expect(knownUsableFontStack('Arial, "Source Han Sans"')).toBeNull()
    expect(invoke).toHaveBeenCalledTimes(1)
  })

  it('asks in questions the shell takes, about a bounded number of names; a stack with a face not asked about stays as written', async () => {
    const invoke = shellWith(['Arial'])
    const { usableFontStacks } = await import('./fontStacks')
    const many = Array.from({ length: 300 }, (_, i) => `Face ${i}, Arial, serif`)
    const long = `"${'长'.repeat(81)}", Arial, serif`
    const out = await usableFontStacks([long, ...many])
    const asked = invoke.mock.calls.map((c) => c[1]!.families)
    expect(asked.map((names) => names.length)).toEqual([64, 64, 64, 64])
    expect(asked.flat()).not.toContain('长'.repeat(81))
    expect(out[0]).toBe(long)
    expect(out[1]).toBe('"Arial", serif')
    expect(out[255]).toBe('"Arial", serif')
    expect(out[256]).toBe('Face 255, Arial, serif')
  })

  it('keeps a face the page brings itself, which the shell does not know', async () => {
    shellWith(['Arial'])
    Object.defineProperty(document, 'fonts', { value: new Set([{ family: '"Caldora Hand"' }]), configurable: true })
    try {
      const { usableFontStack } = await import('./fontStacks')
      await expect(usableFontStack('"Caldora Hand", "Ma Shan Zheng", Arial, cursive')).resolves.toBe('"Caldora Hand", "Arial", cursive')
    } finally {
      delete (document as { fonts?: unknown }).fonts
    }
  })

  it('outside the shell the stack stays as written', async () => {
    const { usableFontStack } = await import('./fontStacks')
    await expect(usableFontStack(STACK)).resolves.toBe(STACK)
  })
})
