// The cover suggestion's state for a title dialog: searched when the title answer is complete,
// inserted (one at a time) at the top of the article.

import { reactive } from 'vue'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { pageEnv, type ImageHostEnv } from '../../services/images/env'
import { suggestCover, uploadCover, withCover, type CoverSuggestion } from './coverSuggestion'

export interface CoverDocument {
  text(): string
  insertAt(position: number, text: string): boolean
}

export function useCoverSuggestion(doc: CoverDocument, env: ImageHostEnv = pageEnv) {
  const state = reactive({ cover: null as CoverSuggestion | null, loading: false, applying: false, error: '', searched: false })
  let search = 0

  /** Called with the complete title answer. */
  async function onAnswer(answer: string): Promise<void> {
    const mine = ++search
    Object.assign(state, { cover: null, error: '', loading: true, searched: false })
    try {
      const cover = await suggestCover(answer, env)
      if (mine !== search) return
      state.cover = cover
      state.searched = cover !== null || /\[\s*cover\s*\]/i.test(answer)
    } catch (error) {
      if (mine !== search) return
      state.error = errorMessage(error) || '获取封面图片失败'
      state.searched = true
    } finally {
      if (mine === search) state.loading = false
    }
  }

  async function applyCover(): Promise<void> {
    if (!state.cover || state.applying) return
    state.applying = true
    try {
      const image = await uploadCover(state.cover, env)
      const { at, insert } = withCover(doc.text(), image)
      if (!doc.insertAt(at, insert)) throw new Error('封面插入失败')
      toast.success('封面已上传并插入到文章开头')
    } catch (error) {
      toast.error(errorMessage(error) || '封面插入失败')
    } finally {
      state.applying = false
    }
  }

  return { state, onAnswer, applyCover }
}
