// The AI image settings as the editor's views share them: the settings form and the image dialog
// edit one record, so a change in one shows in the other at once.

import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { storage } from '../../shell/storage'
import { imageQualityChoices, imageSizeChoices, keptChoice } from '../../services/images/aiImages'
import {
  IMAGE_DEFAULTS, initAIImageConfig, loadAIImageConfig, resetAIImageConfig, selectImageService, storeConfigField, type AIImageConfig, type SettingsStore,
} from '../../services/images/aiImageConfig'

export const useAIImageConfigStore = defineStore('AIImageConfig', () => {
  const config = reactive<AIImageConfig>({ type: 'openai', endpoint: '', model: '', apiKey: '', secretKey: '', ...IMAGE_DEFAULTS })
  let backend: SettingsStore = storage
  // Writes run one after another in the order of the edits.
  let writes: Promise<void> = Promise.resolve()

  function persist(fields: (keyof AIImageConfig)[]): Promise<void> {
    const snapshot = { ...config }
    writes = writes
      .then(async () => {
        for (const f of fields) await storeConfigField(backend, snapshot, f)
      })
      .catch((error) => console.warn('[AI 生图] 保存设置失败', error))
    return writes
  }

  /** A shared size or quality that the service or model does not offer becomes its first choice. */
  function keepChoices(view: 'settings' | 'dialog'): Promise<void> {
    const changed: (keyof AIImageConfig)[] = []
    const size = keptChoice(config.size, imageSizeChoices(config.type, config.model, view))
    const quality = keptChoice(config.quality, imageQualityChoices(config.type, config.model))
    if (size !== config.size) (config.size = size), changed.push('size')
    if (quality !== config.quality) (config.quality = quality), changed.push('quality')
    return changed.length ? persist(changed) : writes
  }

  async function load(from: SettingsStore = storage): Promise<AIImageConfig> {
    backend = from
    await writes
    await initAIImageConfig(backend)
    Object.assign(config, await loadAIImageConfig(backend))
    return config
  }

  async function selectService(type: string): Promise<void> {
    await writes
    Object.assign(config, await selectImageService(backend, { ...config }, type))
  }

  function setField(field: keyof AIImageConfig, value: string): Promise<void> {
    config[field] = value
    return persist([field])
  }

  async function reset(): Promise<void> {
    await writes
    Object.assign(config, await resetAIImageConfig(backend))
  }

  /** Resolves once every edit so far is stored. */
  const settled = () => writes

  return { config, load, selectService, setField, keepChoices, reset, settled }
})
