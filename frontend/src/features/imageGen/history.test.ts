import { describe, expect, it } from 'vitest'
import {
  HOUR_MS, altText, markdownTarget, dialogExpiry, expirePanelHistory, expiryText, filterByPrompt, panelDownloadName, parseDialogHistory, readPanelHistory, remainingText, repairPanelHistory, whenText,
} from './history'

const NOW = 1_800_000_000_000
const MIN = 60_000

describe('panel history', () => {
  it.each([
    ['three images, three times, two prompts: one empty prompt added', { images: ['a', 'b', 'c'], prompts: ['1', '2'], times: [1, 2, 3] }, { images: ['a', 'b', 'c'], prompts: ['1', '2', ''], times: [1, 2, 3] }],
    ['two images and three times: cleared', { images: ['a', 'b'], prompts: ['1', '2'], times: [1, 2, 3] }, null],
    ['a missing time becomes now', { images: ['a', 'b'], prompts: [], times: [1] }, { images: ['a', 'b'], prompts: ['', ''], times: [1, NOW] }],
  ])('on mounting: %s', (_name, stored, expected) => expect(repairPanelHistory(stored, NOW)).toEqual(expected))

  it.each([
    ['nothing stored', { images: null, prompts: [], times: null }, 'none'],
    ['images written before times existed', { images: ['a'], prompts: ['p'], times: null }, 'clear'],
    ['an empty time list', { images: ['a'], prompts: ['p'], times: [] }, 'clear'],
    ['all older than an hour', { images: ['a'], prompts: ['p'], times: [NOW - HOUR_MS] }, 'clear'],
    ['only the young remain, prompts aligned', { images: ['a', 'b', 'c'], prompts: ['1'], times: [NOW - 5 * MIN, NOW - 2 * HOUR_MS, NOW - 59 * MIN] }, { images: ['a', 'c'], prompts: ['1', ''], times: [NOW - 5 * MIN, NOW - 59 * MIN] }],
  ])('expiry check: %s', (_name, stored, expected) => expect(expirePanelHistory(stored as never, NOW)).toEqual(expected))

  it('reads malformed storage as absent', () => {
    expect(readPanelHistory({ images: '{bad', prompts: null, times: '"x"' })).toEqual({ images: null, prompts: [], times: null })
  })

  it.each([
    [undefined, '未知', 'plain'],
    [NOW - HOUR_MS, '已过期', 'red'],
    [NOW - HOUR_MS + 45_000, '45秒', 'orange'],
    [NOW - 55 * MIN, '5分0秒', 'orange'],
    [NOW - 40 * MIN, '20分0秒', 'yellow'],
    [NOW - 10 * MIN, '50分0秒', 'plain'],
  ])('remaining time of %s', (time, text, tone) => expect(remainingText(time, NOW)).toEqual({ text, tone }))

  it.each([
    ['  一只猫\n在窗台上  ', '一只猫 在窗台上'],
    ['', 'AI生成的图像'],
    ['长'.repeat(40), '长'.repeat(30)],
    ['a [link](x)', 'a \\[link\\](x)'],
  ])('alt text of %j', (prompt, alt) => expect(altText(prompt)).toBe(alt))

  it.each([
    [1, 'A cat, on the mat! 🐱 and more words', 'ai-image-1-A-cat-on-the-mat.png'],
    [2, '', 'ai-image-2-no-prompt.png'],
    [3, '!!!', 'ai-image-3-no-prompt.png'],
  ])('download name %i', (n, prompt, name) => expect(panelDownloadName(n, prompt)).toBe(name))
})

describe('dialog history', () => {
  it('OpenAI-compatible and OpenRouter images stay 720 hours, Kling and SiliconFlow one hour', () => {
    expect(['openai', 'tuzi', 'openrouter', 'custom', 'kling', 'siliconflow-image'].map((t) => (dialogExpiry(t, NOW) - NOW) / HOUR_MS)).toEqual([720, 720, 720, 720, 1, 1])
  })

  it('drops malformed entries and entries without an image', () => {
    const raw = JSON.stringify([
      { id: '1', url: 'https://a', prompt: 'Cat', timestamp: 1, expiresAt: 2, size: 's', model: 'm' },
      { id: '2', url: '', file: '/data/ai-images/2.png', timestamp: 1, expiresAt: 2 },
      { id: '3', url: '', timestamp: 1, expiresAt: 2 },
      { id: 4, url: 'https://b', timestamp: 1, expiresAt: 2 },
      'junk',
    ])
    expect(parseDialogHistory(raw).map((e) => e.id)).toEqual(['1', '2'])
    expect(parseDialogHistory('not json')).toEqual([])
    expect(filterByPrompt(parseDialogHistory(raw), ' cAT ').map((e) => e.id)).toEqual(['1'])
  })

  it.each([
    [NOW - 30_000, '刚刚'],
    [NOW - 5 * MIN, '5分钟前'],
    [NOW - 3 * HOUR_MS, '3小时前'],
  ])('made at %i', (t, text) => expect(whenText(t, NOW)).toBe(text))

  it.each([
    [NOW - 1, '已失效', 'red'],
    [NOW + 2 * HOUR_MS + 5 * MIN, '2小时5分后失效', 'plain'],
    [NOW + 30 * MIN, '30分钟后失效', 'plain'],
    [NOW + 7 * MIN, '7分钟后失效', 'orange'],
    [NOW + 4 * MIN + 5_000, '4:05后失效', 'red'],
  ])('expiry %#', (at, text, tone) => expect(expiryText(at, NOW)).toEqual({ text, tone }))
})

it.each([
  ['https://img.test/a.png?x=1', 'https://img.test/a.png?x=1'],
  ['https://img.test/a (1).png', '<https://img.test/a (1).png>'],
  ['https://img.test/a>b).png', '<https://img.test/a%3Eb).png>'],
])('link target of %s', (address, target) => expect(markdownTarget(address)).toBe(target))
