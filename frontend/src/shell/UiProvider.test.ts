import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { darkTheme, lightTheme, useThemeVars } from 'naive-ui'
import UiProvider from './UiProvider.vue'

// Renders the page colour Naive UI's components are drawn with.
const BodyColour = defineComponent({
  setup() {
    const vars = useThemeVars()
    return () => h('span', vars.value.bodyColor)
  },
})

afterEach(() => document.documentElement.classList.remove('dark'))

describe("the page's Naive UI provider", () => {
  it('draws with the dark theme once it has loaded in a dark window, and follows the class back to light', async () => {
    document.documentElement.classList.add('dark')
    const w = mount(UiProvider, { slots: { default: () => h(BodyColour) }, attachTo: document.body })
    await expect.poll(() => w.text(), { timeout: 20_000 }).toBe(darkTheme.common.bodyColor)
    document.documentElement.classList.remove('dark')
    await expect.poll(() => w.text()).toBe(lightTheme.common.bodyColor)
    w.unmount()
  })
})
