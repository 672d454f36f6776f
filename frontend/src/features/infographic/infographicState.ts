// What the infographic dialog shows: the description, the text, the selections of the preview and
// the status line.

import { reactive } from 'vue'
import { normalizeInfographicText, readInfographicSelections } from '../../typesetting/extensions/infographicText'

export type StatusKind = 'info' | 'success' | 'error'

const randomId = () =>
  Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('')

export function createInfographicState() {
  return reactive({
    description: '',
    text: '',
    generating: false,
    copying: false,
    downloading: false,
    uploading: false,
    status: '',
    statusKind: 'info' as StatusKind,
    error: '',
    zoom: 1,
    template: '',
    theme: 'default',
    palette: 'default',
    templates: [] as string[],
    themes: ['default'] as string[],
    palettes: ['default'] as string[],
    containerId: `cq-infographic-${randomId()}`,
  })
}

export type InfographicState = ReturnType<typeof createInfographicState>

export function setStatus(state: InfographicState, text: string, kind: StatusKind = 'info'): void {
  state.status = text
  state.statusKind = kind
}

export const exporting = (state: InfographicState) => state.copying || state.downloading || state.uploading

/** The template, theme and palette the text names. */
export function readSelections(state: InfographicState): void {
  const selections = readInfographicSelections(normalizeInfographicText(state.text))
  state.template = selections.template
  state.theme = selections.theme || 'default'
  state.palette = selections.palette || 'default'
}
