import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ProviderIcon from './ProviderIcon.vue'

describe("a provider's icon in the onboarding list", () => {
  it('is the served picture where there is one', () => {
    const w = mount(ProviderIcon, { props: { url: '/icons/deepseek.svg', label: 'DeepSeek', size: 18 } })
    expect(w.find('img').attributes('src')).toBe('/icons/deepseek.svg')
    expect(w.find('[data-testid=provider-mark]').exists()).toBe(false)
  })

  it.each([
    ['no picture served', '', 'DeepSeek', 'D'],
    ['a Chinese name', '', '智谱', '智'],
    ['a blank name', '', '  ', '?'],
  ])('is a round mark with the first letter where %s', (_, url, label, letter) => {
    const w = mount(ProviderIcon, { props: { url, label, size: 18 } })
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('[data-testid=provider-mark]').text()).toBe(letter)
  })

  it('turns into the mark when the picture fails to load', async () => {
    const w = mount(ProviderIcon, { props: { url: '/icons/missing.svg', label: 'Kimi', size: 28 } })
    await w.find('img').trigger('error')
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('[data-testid=provider-mark]').text()).toBe('K')
  })
})
