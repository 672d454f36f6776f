// The categories of the settings panel, the view each category shows, and the request to open
// the panel on one of them. Each area of the page supplies the views of its own categories (listed
// in settings-sections.ts); anything may ask for the panel without importing it.

import { shallowRef, type Component } from 'vue'

export const SETTINGS_CATEGORIES = [
  'editor',
  'providers',
  'usage',
  'shortcuts',
  'wechat',
  'startup',
  'quick-commands',
  'image-host',
  'network-search',
  'ai-image',
  'todo-linguang',
  'about',
] as const

export type SettingsCategory = (typeof SETTINGS_CATEGORIES)[number]

export type SettingsSectionLoader = () => Promise<{ default: Component }>

const ALIASES: Record<string, SettingsCategory> = { window: 'startup', 'image-config': 'image-host' }

/** The category an opening request names: "window" means startup, "image-config" the image hosts, none the editor. */
export function settingsCategoryOf(initial?: string | null): SettingsCategory {
  const name = (initial ?? '').replace(/^editor-settings:/, '')
  if (name in ALIASES) return ALIASES[name]!
  return (SETTINGS_CATEGORIES as readonly string[]).includes(name) ? (name as SettingsCategory) : 'editor'
}

const loaders = new Map<SettingsCategory, SettingsSectionLoader>()

/** Called once at start with the views the areas supply (and by tests with their own). */
export function provideSettingsSections(sections: Partial<Record<SettingsCategory, SettingsSectionLoader>>): void {
  for (const [category, load] of Object.entries(sections)) loaders.set(category as SettingsCategory, load)
}

/** The view of a category, or undefined while no area supplies one. */
export function settingsSectionLoader(category: SettingsCategory): SettingsSectionLoader | undefined {
  return loaders.get(category)
}

export interface SettingsRequest {
  category: SettingsCategory
  /** Counts the requests, so asking twice for the same category opens the panel again. */
  serial: number
}

/** The latest request to show the settings panel; the view that hosts the panel watches it. */
export const settingsRequest = shallowRef<SettingsRequest | null>(null)

let serial = 0

export function openSettings(initial?: string | null): void {
  serial += 1
  settingsRequest.value = { category: settingsCategoryOf(initial), serial }
}
