// The root view's two page views, loaded on demand (the entry module starts the editor's early
// when the window was handed documents).

import { loadInSteps } from './shell/afterPaint'

export const loadAgentView = () => import('./ai-page/CreationPage.vue')
export const loadEditorView = () => import('./editor/EditorPage.vue')

/** The editor's modules loaded in the background: its text view's libraries first, in steps. */
export const preloadEditorView = () => loadInSteps([() => import('@codemirror/view'), () => import('@codemirror/language')], loadEditorView)
