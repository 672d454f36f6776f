import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { toasts } from '../../shell/toast'
import { useCssEditorStore, useThemeStore } from '../../typesetting'
import { parseColorInput, resetAllStyles } from './themePanelRules'

describe('custom theme colour', () => {
  it.each([
    ['#0f4c81', '#0f4c81'],
    [' #fff ', '#fff'],
    ['#11223380', '#11223380'],
    ['rgb(10, 20, 30)', 'rgb(10, 20, 30)'],
    ['rgba(10,20,30,.5)', 'rgba(10,20,30,.5)'],
    ['hsl(0, 100%, 50%)', '#ff0000'],
    ['hsl(120, 100%, 25%)', '#008000'],
    ['hsv(240, 100%, 100%)', '#0000ff'],
    ['HSV(0, 0%, 20%)', '#333333'],
    ['hsla(210, 50%, 40%, 0.3)', '#336699'],
  ])('reads %s', (input, expected) => {
    expect(parseColorInput(input)).toBe(expected)
  })

  it.each(['', 'red', '#12', '#ggg', 'rgb(300, 0, 0)', 'hsl(0, 120%, 50%)', 'rgb(1,2)', 'url(x)'])('refuses %s', (input) => {
    expect(parseColorInput(input)).toBeNull()
  })
})

describe('resetting every style', () => {
  beforeEach(() => {
    localStorage.clear()
    document.head.innerHTML = ''
    toasts.splice(0)
    setActivePinia(createPinia())
  })

  it('restores the settings and the schemes, applies the theme and says so', () => {
    const theme = useThemeStore()
    const css = useCssEditorStore()
    css.createScheme('Mine', 'h1 { color: red; }')
    theme.setCustomTheme('Mine')
    theme.fontSize = '18px'
    theme.visibleThemes = ['w001', 'w009']
    let updates = 0
    window.addEventListener('md-theme-updated', () => updates++)
    resetAllStyles()
    expect([theme.selectedThemeId, theme.fontSize]).toEqual(['builtin:w001', '16px'])
    expect(css.cssContentConfig.tabs.map((t) => t.name)).toEqual(['方案 1'])
    expect(theme.visibleThemes).toEqual(['w001', 'w009'])
    expect(document.getElementById('md-theme')?.textContent).not.toContain('color: red')
    expect(updates).toBe(1)
    expect(toasts.map((t) => [t.type, t.text])).toEqual([['success', '样式已重置']])
  })
})
