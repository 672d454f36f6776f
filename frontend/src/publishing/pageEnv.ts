// The publishing flow's view of the page: storage, the core, the editor's document and the
// typesetting layer.

import { callCore } from '../shell/coreCommands'
import { storage } from '../shell/storage'
import { disk } from '../services/disk'
import { parentDir } from '../services/names'
import { pageAccountEnv } from '../services/wechatAccount'
import { appendCaldoraPublishWatermark, postProcessHtml, usePublishWatermarkEnabled, useThemeStore } from '../typesetting'
import { useEditorStore } from '../editor/stores/editor'
import { useFileBrowserStore } from '../editor/stores/fileBrowser'
import { useWorkspaceStore } from '../editor/stores/workspace'
import { recordDraftUploadUsage } from '../editor/stats/dailyProgress'
import type { PublishEnv } from './wechatPublish'

function uuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`
}

export function pagePublishEnv(): PublishEnv {
  return {
    ...pageAccountEnv,
    getItem: (key) => storage.get(key),
    setItem: (key, value) => storage.set(key, value),
    invoke: callCore,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    uuid,
    fetchImageBytes: (url) => callCore('http_get_image_bytes', { url }),
    readFile: (path) => disk.readBytes(path),
    imageRoots: () => {
      const roots: string[] = []
      const file = useFileBrowserStore().currentFilePath
      const folder = file ? parentDir(file) : null
      if (folder) roots.push(folder)
      const project = useWorkspaceStore().projectRoot
      if (project) roots.push(project)
      return roots
    },
    editorContent: () => useEditorStore().getContent(),
    renderMarkdown: async (markdown) => {
      const [{ createRenderer }, { renderMarkdown }] = await Promise.all([import('../typesetting/renderer'), import('../typesetting/pipeline')])
      const renderer = createRenderer(useThemeStore().renderOptions())
      const { html, readingTime } = renderMarkdown(markdown, renderer)
      return postProcessHtml(html, readingTime, renderer)
    },
    toWechatHtml: async (html) => (await import('../typesetting/wechat/inline')).generateWeChatInlineHtml(html, useThemeStore().primaryColor),
    appendWatermark: appendCaldoraPublishWatermark,
    watermarkEnabled: () => usePublishWatermarkEnabled().value,
    recordDraftUpload: () => recordDraftUploadUsage(),
  }
}
