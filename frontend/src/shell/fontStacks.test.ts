import { afterEach, describe, expect, it, vi } from 'vitest'
import { formatFontStack, parseFontStack } from './fontStacks'
import { installFontShell } from './testShell'

afterEach(() => {
  delete window.__CALDORA_IPC__
  vi.resetModules()
})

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
    installFontShell(installed, fail)
    const { usableFontStack } = await import('./fontStacks')
    await expect(usableFontStack(stack)).resolves.toBe(expected)
  })

  it('asks the shell once per name, only for named faces', async () => {
    const { shell, asked } = installFontShell(['Arial'])
    const { usableFontStack } = await import('./fontStacks')
    await usableFontStack(STACK)
    await usableFontStack('Arial, "PingFang SC", Menlo, monospace')
    expect(asked()).toEqual([
      ['BlinkMacSystemFont', 'Helvetica Neue', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei UI', 'Microsoft YaHei', 'Arial'],
      ['Menlo'],
    ])
    expect(shell.calls).toHaveLength(2)
  })

  it('asks once for all the stacks it is given, and knows them afterwards without asking', async () => {
    const { asked } = installFontShell(['Arial', 'Noto Sans Mono'])
    const { knownUsableFontStacks, usableFontStacks } = await import('./fontStacks')
    expect(knownUsableFontStacks([STACK])).toEqual([null])
    await expect(usableFontStacks([STACK, 'Menlo, "Noto Sans Mono", monospace', 'serif'])).resolves.toEqual([
      '-apple-system-font, "Arial", sans-serif',
      '"Noto Sans Mono", monospace',
      'serif',
    ])
    expect(asked()).toHaveLength(1)
    expect(knownUsableFontStacks(['Arial, Menlo, monospace', 'Arial, "Source Han Sans"'])).toEqual(['"Arial", monospace', null])
    expect(asked()).toHaveLength(1)
  })

  it('asks in questions the shell takes, about a bounded number of names; a stack with a face not asked about stays as written', async () => {
    const { asked: questions } = installFontShell(['Arial'])
    const { usableFontStacks } = await import('./fontStacks')
    const many = Array.from({ length: 300 }, (_, i) => `Face ${i}, Arial, serif`)
    const long = `"${'长'.repeat(81)}", Arial, serif`
    const out = await usableFontStacks([long, ...many])
    const asked = questions()
    expect(asked.map((names) => names.length)).toEqual([64, 64, 64, 64])
    expect(asked.flat()).not.toContain('长'.repeat(81))
    expect(out[0]).toBe(long)
    expect(out[1]).toBe('"Arial", serif')
    expect(out[255]).toBe('"Arial", serif')
    expect(out[256]).toBe('Face 255, Arial, serif')
  })

  it('keeps a face the page brings itself, which the shell does not know', async () => {
    installFontShell(['Arial'])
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
