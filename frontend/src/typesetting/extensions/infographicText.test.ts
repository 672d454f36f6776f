import { describe, expect, it } from 'vitest'
import {
  applyInfographicSelections,
  normalizeInfographicText,
  prepareInfographicDsl,
  readInfographicSelections,
} from './infographicText'

const BARE = ['infographic list-row-simple-horizontal-arrow', 'data', '  title T', '  items', '    - label A', '    - label B'].join('\n')

describe('normalising model answers', () => {
  it.each([
    ['as it stands', BARE, BARE],
    ['fenced with a language tag', 'Here you go:\n```plain\n' + BARE + '\n```\nEnjoy', BARE],
    ['prose before the first line', 'Sure!\n\n' + BARE, BARE],
    ['common indentation and trailing blanks', BARE.split('\n').map((l) => `    ${l}   `).join('\n'), BARE],
    ['tabs count as two blanks', 'infographic x\ndata\n\titems\n\t\t- label A', 'infographic x\ndata\n  items\n    - label A'],
    ['template on the next line joins it', 'infographic\nlist-row-simple-horizontal-arrow\ndata\n  items\n    - label A',
      'infographic list-row-simple-horizontal-arrow\ndata\n  items\n    - label A'],
    ['a key line after bare infographic stays', 'infographic\ndata:\n  items\n    - label A', 'infographic\ndata:\n  items\n    - label A'],
    ['"items:" above a deeper list loses its colon', 'infographic x\ndata:\n  items:\n    - label A\n  title: T',
      'infographic x\ndata:\n  items\n    - label A\n  title: T'],
    ['empty lines go', 'infographic x\n\ndata\n\n  items\n    - label A\n', 'infographic x\ndata\n  items\n    - label A'],
    ['no description at all', '   \n ', ''],
  ])('%s', (_name, input, expected) => {
    expect(normalizeInfographicText(input)).toBe(expected)
  })
})

describe('selections in the text', () => {
  it.each([
    ['no theme line', BARE, { template: 'list-row-simple-horizontal-arrow', theme: 'default', palette: 'default' }],
    ['bare infographic', 'infographic\ndata', { template: '', theme: 'default', palette: 'default' }],
    ['bare theme', BARE + '\ntheme', { template: 'list-row-simple-horizontal-arrow', theme: 'default', palette: 'default' }],
    ['theme with palette', 'infographic a\ntheme dark\n  palette antv', { template: 'a', theme: 'dark', palette: 'antv' }],
    ['palette of colours', 'infographic a\ntheme light\n  palette #f00 #0f0', { template: 'a', theme: 'light', palette: '#f00 #0f0' }],
    ['theme that is no name', 'infographic a\ntheme #fff', { template: 'a', theme: '', palette: 'default' }],
    ['palette outside the block', 'infographic a\ntheme dark\npalette antv', { template: 'a', theme: 'dark', palette: 'default' }],
  ])('%s', (_name, text, expected) => {
    expect(readInfographicSelections(text)).toEqual(expected)
  })

  it.each([
    ['new template and theme block', BARE, { template: 'b', theme: 'dark', palette: 'antv' },
      BARE.replace('list-row-simple-horizontal-arrow', 'b') + '\ntheme dark\n  palette antv'],
    ['template put in front', 'data\n  items', { template: 'b', theme: 'default', palette: 'default' }, 'infographic b\ndata\n  items'],
    ['default theme and palette remove the block', 'infographic a\ntheme dark\n  palette antv\n  base x\ndata\n  items',
      { template: 'a', theme: 'default', palette: 'default' }, 'infographic a\ndata\n  items'],
    ['palette rewritten inside an indented block', 'infographic a\n  theme dark\n    palette antv', { template: 'a', theme: 'light', palette: 'spectral' },
      'infographic a\n  theme light\n    palette spectral'],
    ['palette inserted at the end of the block', 'infographic a\ntheme dark\n  base x\ndata', { template: 'a', theme: 'dark', palette: 'antv' },
      'infographic a\ntheme dark\n  base x\n  palette antv\ndata'],
    ['default palette removes its line', 'infographic a\ntheme dark\n  palette antv', { template: 'a', theme: 'dark', palette: 'default' },
      'infographic a\ntheme dark'],
  ])('%s', (_name, text, selections, expected) => {
    const applied = applyInfographicSelections(text, selections)
    expect(applied).toBe(expected)
    expect(readInfographicSelections(applied)).toMatchObject({ theme: selections.theme === 'default' ? 'default' : selections.theme })
  })
})

describe('descriptions handed to the agent tools', () => {
  it.each([
    ['fenced equals bare', '```infographic\n' + BARE + '\n```', {}, BARE],
    ['template replaces the first line', BARE, { template: 'b' }, BARE.replace('list-row-simple-horizontal-arrow', 'b')],
    ['theme only appended', BARE, { theme: 'dark' }, BARE + '\ntheme dark'],
    ['palette only appends a default theme', BARE, { palette: 'antv' }, BARE + '\ntheme default\n  palette antv'],
    ['theme "default" removes the block', BARE + '\ntheme dark\n  palette antv', { theme: 'default' }, BARE],
    ['theme kept when only the palette changes', BARE + '\ntheme dark\n  palette antv', { palette: '#111 #222' }, BARE + '\ntheme dark\n  palette #111 #222'],
    ['nothing given leaves the block', BARE + '\ntheme dark', { theme: '  ', palette: '' }, BARE + '\ntheme dark'],
    ['empty description', '  ', { template: 'b' }, ''],
  ])('%s', (_name, text, options, expected) => {
    expect(prepareInfographicDsl(text, options)).toBe(expected)
  })
})
