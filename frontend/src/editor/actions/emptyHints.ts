// Hints over an empty document: the shortcuts a writer starts with.

import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view'
import { isMacAgent } from './shortcuts'

export interface EmptyHint {
  label: string
  keys: string[]
}

/** The preview hint names the key that really switches the preview width (Mod+Shift+V). */
export function emptyEditorHints(isMac: boolean): EmptyHint[] {
  const mod = isMac ? '⌘' : 'Ctrl'
  const shift = isMac ? '⇧' : 'Shift'
  return [
    { label: '新建文件', keys: [mod, 'N'] },
    { label: 'AI 创作', keys: [mod, shift, 'A'] },
    { label: '智能排版', keys: [mod, shift, 'F'] },
    { label: '复制到公众号', keys: [mod, shift, 'C'] },
    { label: '主题面板', keys: [mod, shift, 'T'] },
    { label: '预览模式', keys: [mod, shift, 'V'] },
  ]
}

function hintsElement(): HTMLElement {
  const box = document.createElement('div')
  box.className = 'cq-empty-hints'
  box.setAttribute('aria-hidden', 'true')
  Object.assign(box.style, {
    position: 'absolute',
    left: '50%',
    top: '40%',
    transform: 'translate(-50%, -50%)',
    display: 'grid',
    gridTemplateColumns: 'auto auto',
    gap: '8px 24px',
    color: '#9aa0a6',
    fontSize: '13px',
    pointerEvents: 'none',
  })
  for (const hint of emptyEditorHints(isMacAgent(navigator.userAgent))) {
    const label = document.createElement('span')
    label.textContent = hint.label
    const keys = document.createElement('span')
    for (const key of hint.keys) {
      const kbd = document.createElement('kbd')
      kbd.textContent = key
      Object.assign(kbd.style, { padding: '0 5px', marginLeft: '3px', border: '1px solid rgba(127,127,127,0.35)', borderRadius: '4px' })
      keys.appendChild(kbd)
    }
    box.append(label, keys)
  }
  return box
}

export const emptyHintsExtension = ViewPlugin.fromClass(
  class {
    private readonly box = hintsElement()
    constructor(private readonly view: EditorView) {
      view.dom.appendChild(this.box)
      this.sync()
    }
    update(update: ViewUpdate): void {
      if (update.docChanged) this.sync()
    }
    private sync(): void {
      this.box.style.display = this.view.state.doc.length === 0 ? 'grid' : 'none'
    }
    destroy(): void {
      this.box.remove()
    }
  },
)
