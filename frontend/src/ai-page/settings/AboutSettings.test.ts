import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, expect, it } from 'vitest'
import { toasts } from '../../shell/toast'
import AboutSettings from './AboutSettings.vue'

afterEach(() => toasts.splice(0))

it('shows the feedback, website and documentation cards, and a card of a build without its address says so', async () => {
  const w = mount(AboutSettings, { global: { plugins: [createPinia()] } })
  await flushPromises()
  const cards = w.findAll('.cq-about-card').map((c) => c.find('strong').text())
  expect(cards).toEqual(['发送反馈', '官方网站', '使用文档'])
  expect(w.find('[data-testid=about-feedback]').text()).toContain('分享你的想法、报告问题或提出功能建议，帮助我们改进 Caldora。')
  expect(w.find('[data-testid=about-site]').text()).toContain('打开官网')
  await w.find('[data-testid=about-site]').trigger('click')
  expect(toasts.map((t) => t.text)).toContain('此版本未配置「官方网站」的地址')
  w.unmount()
})
