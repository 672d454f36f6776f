import { describe, expect, it } from 'vitest'
import { MoodTracker, extractMood } from './mood'

// A small generator with a fixed seed: the same cases every run.
function random(seed: number) {
  return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
}

const PIECES = ['<mood>', '</mood>', '<MOOD>', '</Mood>', '<', '</', 'mo', 'od>', ' ', '\n', '平静', '开心 ', 'text', '<b>', '>']

// At every piece, the tracker says what the whole text so far says.
function follow(pieces: string[]): void {
  const mood = new MoodTracker()
  let text = ''
  for (const piece of pieces) {
    text += piece
    expect(mood.feed(piece), JSON.stringify(pieces)).toBe(extractMood(text))
  }
}

describe('the mood of a streamed reply', () => {
  it.each([
    [['<mood> 平静 </mood>正文']],
    [['<mo', 'od>平', '静</mo', 'od>  正文', '<mood>后来</mood>']],
    [['正文 <', 'mood>', '藏起来', '</', 'mood', '>']],
    [['<mood></mood>', 'x']],
    [['<mood>a', '</mood', '>', '']],
    [['<mood>没有收尾', '的心情 </moo']],
  ])('%j', (pieces) => follow(pieces))

  it('is the whole-text mood at every piece, for texts cut anywhere', () => {
    const next = random(11)
    for (let n = 0; n < 600; n++) {
      let text = ''
      const length = 1 + Math.floor(next() * 16)
      for (let i = 0; i < length; i++) text += PIECES[Math.floor(next() * PIECES.length)]
      const pieces: string[] = []
      for (let at = 0; at < text.length; at += pieces.at(-1)!.length) pieces.push(text.slice(at, at + 1 + Math.floor(next() * 5)))
      follow(pieces)
    }
  })
})
