// The root view's two page views, loaded on demand (the entry module starts the editor's early
// when the window was handed documents).

import { loadInSteps, nextTask } from './shell/afterPaint'

export const loadAgentView = () => import('./ai-page/CreationPage.vue')
export const loadEditorView = () => import('./editor/EditorPage.vue')

// The editor's larger libraries: each runs in a task of its own before the rest of its modules.
const editorLibraries = [() => import('@codemirror/view'), () => import('@codemirror/language')]

/** The editor's modules loaded in the background, one step per drawn frame. */
export const preloadEditorView = () => loadInSteps(editorLibraries, loadEditorView)

/**
 * The editor's modules loaded when the writer asks for the editor: the same steps, each in the
 * next task, so that no single task runs all of them; the view is handed over in a task after
 * its modules ran, so its first mount is a task of its own as well.
 */
export const loadEditorViewInTasks = async () => {
  const module = await loadInSteps(editorLibraries, loadEditorView, nextTask)
  await nextTask()
  return module
}
