import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { openSettings } from '../../shell/settings/sections'
import SettingsHost from './SettingsHost.vue'

const DialogStandIn = defineComponent({
  props: { show: Boolean, category: String },
  setup: (props) => () => h('div', { 'data-show': String(props.show), 'data-category': props.category }),
})

describe('the settings host', () => {
  it('opens for a request made before it was set up (it loads after the first view)', async () => {
    openSettings('editor')
    const w = mount(SettingsHost, { global: { plugins: [createPinia()], stubs: { AgentSettingsDialog: DialogStandIn } } })
    const dialog = w.find('[data-show]')
    expect(dialog.attributes('data-show')).toBe('true')
    expect(dialog.attributes('data-category')).toBe('editor-settings:editor')
    w.unmount()
  })
})
