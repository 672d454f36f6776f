// Views of the general settings categories: those this page builds, and those another area
// supplies through settings-sections.

import { defineAsyncComponent, type Component } from 'vue'
import { settingsSectionLoader, type SettingsCategory } from '../../shell/settings/sections'

const OWN_VIEWS: Partial<Record<SettingsCategory, Component>> = {
  editor: defineAsyncComponent(() => import('./EditorSettings.vue')),
  providers: defineAsyncComponent(() => import('./ProviderSettings.vue')),
  usage: defineAsyncComponent(() => import('../usage/UsageSettings.vue')),
  shortcuts: defineAsyncComponent(() => import('./ShortcutSettings.vue')),
  startup: defineAsyncComponent(() => import('./StartupSettings.vue')),
  'network-search': defineAsyncComponent(() => import('./NetworkSearchSettings.vue')),
  about: defineAsyncComponent(() => import('./AboutSettings.vue')),
}

const supplied = new Map<SettingsCategory, Component>()

/** The view of a category: the owning area's when it supplies one, else this page's own. */
export function settingsView(category: SettingsCategory): Component | undefined {
  const load = settingsSectionLoader(category)
  if (load) {
    if (!supplied.has(category)) supplied.set(category, defineAsyncComponent(load))
    return supplied.get(category)
  }
  return OWN_VIEWS[category]
}
