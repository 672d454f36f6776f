import { describe, expect, it } from 'vitest'
import { extractMood, stripMoodBlocks } from '../agent/mood'
import { VisibleReply } from './visibleReply'

// A small generator with a fixed seed: the same cases every run.
function random(seed: number) {
  return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
}

const PIECES = ['<mood>', '</mood>', '<MOOD>', '<', 'mo', 'od>', '</', ' ', '\n', '平静', 'text ', '<b>', 'x']

const follow = (pieces: string[]) => {
  const visible = new VisibleReply()
  let full = ''
  let shown = ''
  for (const delta of pieces) {
    full += delta
    const update = visible.update(full, delta)
    expect(update.text, JSON.stringify(full)).toBe(stripMoodBlocks(full))
    expect(update.mood).toBe(extractMood(full))
    shown = update.added === null ? update.text : shown + update.added
    expect(shown).toBe(update.text)
  }
}

describe('the visible part of a streamed reply', () => {
  it.each([
    [['<mood>平', '静</mo', 'od>  ', ' \n', '正文']],
    [['  ', '\n正文 <mo', 'od>藏', '起来']],
    // A block taken out joins the text around it into a new start of one.
    [['<m', '<mood>x</mood>', 'o', 'od>藏']],
  ])('%j', (pieces) => follow(pieces))

  it('is at every piece what the whole text so far shows, for texts cut anywhere', () => {
    const next = random(7)
    for (let n = 0; n < 400; n++) {
      let text = ''
      const length = 1 + Math.floor(next() * 14)
      for (let i = 0; i < length; i++) text += PIECES[Math.floor(next() * PIECES.length)]
      const pieces: string[] = []
      for (let at = 0; at < text.length; at += pieces.at(-1)!.length) pieces.push(text.slice(at, at + 1 + Math.floor(next() * 4)))
      follow(pieces)
    }
  })
})

it('adds a plain piece without going over the reply again', () => {
  const visible = new VisibleReply()
  let full = '<mood>平静</mood>\n回答：'
  visible.update(full, full)
  // A text the mood rules would read differently, were they run on it: only the piece is added.
  const planted = Object.assign(new String(`${full}正文`), { replace: () => { throw new Error('read again') } }) as unknown as string
  full = `${full}正文`
  expect(visible.update(planted, '正文')).toEqual({ text: '回答：正文', added: '正文', mood: '平静' })
})
