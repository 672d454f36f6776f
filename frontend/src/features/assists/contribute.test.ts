import { beforeAll, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { EditorView } from '@codemirror/view'
import { toasts } from '../../shell/toast'
import { installFakeShell } from '../../shell/testShell'
import { installMenuListeners } from '../../editor/actions/install'
import { hasActionHandler, runAction } from '../../editor/actions/runner'
import { useEditorStore } from '../../editor/stores/editor'
import { contributeAssists } from './contribute'

const settle = () => new Promise((r) => setTimeout(r, 0))

beforeAll(async () => {
  // jsdom lays nothing out; the editor view still asks for rectangles.
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
  setActivePinia(createPinia())
  const page = document.createElement('main')
  page.dataset.view = 'editor'
  document.body.appendChild(page)
  installFakeShell()
  useEditorStore().setEditorView(new EditorView({ parent: page, doc: '' }))
  contributeAssists()
  await installMenuListeners()
})

// The assists reach the page through their registration only: the layer over the editor carries
// their actions once the page's actions are installed.
it('palette AI typesetting before the text processor is there says so', async () => {
  expect(hasActionHandler('ai:title')).toBe(true)
  runAction('ai:layout:smart')
  await settle()
  expect(toasts.map((t) => t.text)).toEqual(['AI 服务尚未就绪，请稍后再试'])
})
