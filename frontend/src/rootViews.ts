// The root view's two page views, loaded on demand (the entry module starts the editor's early
// when the window was handed documents).

export const loadAgentView = () => import('./ai-page/CreationPage.vue')
export const loadEditorView = () => import('./editor/EditorPage.vue')
