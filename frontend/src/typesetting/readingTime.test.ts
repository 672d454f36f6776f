import { describe, expect, it } from 'vitest'
import { countWriterChars } from './readingTime'

const BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAX+XDSwAAAABJRU5ErkJggg=='

describe('the characters the writer wrote', () => {
  it.each([
    ['plain text', '春日西湖，游人如织。', 10],
    ['a Markdown image with a data: URL keeps its syntax and alt text', `前![图](data:image/png;base64,${BASE64})后`, '前![图]()后'.length],
    ['a titled image', `![a](data:image/png;base64,${BASE64} "t")`, '![a]( "t")'.length],
    ['an HTML image', `<img src="data:image/png;base64,${BASE64}">x`, '<img src="">x'.length],
    ['two images in one line', `![](data:image/gif;base64,R0lG) and ![](DATA:image/png;base64,${BASE64})`, '![]() and ![]()'.length],
    ['a linked local image is text', '![图](./images/a.png)', '![图](./images/a.png)'.length],
    ['the word "data:" in a sentence', 'metadata: 一 data: 二', 'metadata: 一 data: 二'.length],
    ['empty', '', 0],
  ])('%s', (_, text, expected) => {
    expect(countWriterChars(text)).toBe(expected)
  })
})
