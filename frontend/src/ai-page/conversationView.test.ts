import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { AgentMessage } from '../agent/tools/sessions'
import { toasts } from '../shell/toast'
import ConversationView from './ConversationView.vue'
import { getProactiveSettings } from './proactive/start'

const message = (over: Partial<AgentMessage>): AgentMessage =>
  ({ id: 'm1', role: 'assistant', content: '正文', status: 'ready', createdAt: 1, ...over }) as AgentMessage

const view = (messages: AgentMessage[]) =>
  mount(ConversationView, { props: { sessionId: 's', messages, run: null, showToolDetails: false, activeArtifactMessageId: null } })

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
})

describe('conversation view', () => {
  it('mutes the kind of signal that raised a proactive message', async () => {
    const w = view([message({ isProactive: true, transparencyHint: '你已经写了很久', triggerSignals: [{ source: 'time', type: 'long_session' }, { source: 'editor', type: 'idle' }] })])
    expect(w.find('.cq-proactive').text()).toContain('你已经写了很久')
    await w.find('[data-action="mute-proactive"]').trigger('click')
    expect(getProactiveSettings().mutedTypes).toEqual({ 'time:long_session': true })
    expect(toasts.map((t) => t.text)).toContain('已关闭这类主动提醒')
    expect(view([message({ isProactive: true })]).find('[data-action="mute-proactive"]').exists()).toBe(false)
  })

  it('lists the review issues by severity and shows the previous version while it is revised', () => {
    const w = view([message({
      content: '',
      status: 'thinking',
      reviewResult: { approved: false, issues: [{ type: 'fact', severity: 'error', description: '数据过时' }, { type: 'style', severity: 'minor', description: '句子太长' }] },
      reviewRevisionActive: true,
      reviewRevisionContent: '上一版正文',
    })])
    expect(w.find('.cq-review').text()).toContain('审校打回')
    expect(w.findAll('.cq-review__issues li').map((li) => li.text().replace(/\s+/g, ' '))).toEqual(['错误 数据过时', '警告 句子太长'])
    expect(w.find('[data-testid="review-revision"] summary').text()).toBe('正在根据审校意见修改')
    expect(w.find('[data-testid="review-revision"]').text()).toContain('上一版正文')
  })
})
