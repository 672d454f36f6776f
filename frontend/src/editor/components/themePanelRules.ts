// Rules behind the theme panel: the custom colour field and resetting every style.
import { toast } from '../../shell/toast'
import { useCssEditorStore, useThemeStore } from '../../typesetting'

const NUMBER = String.raw`\s*(-?\d+(?:\.\d+)?)`

function hex(channel: number): string {
  return Math.round(Math.min(255, Math.max(0, channel))).toString(16).padStart(2, '0')
}

function fromHsv(h: number, s: number, v: number): string {
  const hue = ((h % 360) + 360) % 360
  const sat = Math.min(1, Math.max(0, s))
  const val = Math.min(1, Math.max(0, v))
  const c = val * sat
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1))
  const m = val - c
  const [r, g, b] =
    hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x] : hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x]
  return `#${hex((r + m) * 255)}${hex((g + m) * 255)}${hex((b + m) * 255)}`
}

function fromHsl(h: number, s: number, l: number): string {
  const sat = Math.min(1, Math.max(0, s))
  const light = Math.min(1, Math.max(0, l))
  const v = light + sat * Math.min(light, 1 - light)
  return fromHsv(h, v === 0 ? 0 : 2 * (1 - light / v), v)
}

/**
 * Reads what the user typed as the theme colour: hex (3, 6 or 8 digits), rgb()/rgba() kept as
 * written; hsl()/hsla() and hsv() turned into hex so the article also gets its rgb variable.
 * Anything else is null.
 */
export function parseColorInput(input: string): string | null {
  const text = input.trim()
  if (/^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(text)) return text
  const rgb = new RegExp(`^rgba?\\(${NUMBER}\\s*,${NUMBER}\\s*,${NUMBER}\\s*(,\\s*[\\d.]+%?\\s*)?\\)$`, 'i').exec(text)
  if (rgb) return [rgb[1], rgb[2], rgb[3]].every((v) => Number(v) >= 0 && Number(v) <= 255) ? text : null
  const cyl = new RegExp(`^(hsla?|hsv)\\(${NUMBER}\\s*,${NUMBER}%?\\s*,${NUMBER}%?\\s*(,\\s*[\\d.]+%?\\s*)?\\)$`, 'i').exec(text)
  if (!cyl) return null
  const [h, s, l] = [Number(cyl[2]), Number(cyl[3]) / 100, Number(cyl[4]) / 100]
  if (s < 0 || s > 1 || l < 0 || l > 1) return null
  return cyl[1]!.toLowerCase() === 'hsv' ? fromHsv(h, s, l) : fromHsl(h, s, l)
}

/** Back to the default look: every style setting, the custom CSS schemes, the theme applied. */
export function resetAllStyles(): void {
  const theme = useThemeStore()
  theme.resetStyle()
  useCssEditorStore().resetCssConfig()
  theme.applyCurrentTheme()
  toast.success('样式已重置')
}
