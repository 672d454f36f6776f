// The view of each settings category, from the area that owns its data. The settings panel shows
// a category once its entry is here; areas add theirs as lazy imports.

import type { SettingsCategory, SettingsSectionLoader } from './shell/settings/sections'

export const settingsSections: Partial<Record<SettingsCategory, SettingsSectionLoader>> = {
  'image-host': () => import('./publishing/imageHosts/ImageHostSection.vue'),
  wechat: () => import('./publishing/WechatAccountSection.vue'),
  'todo-linguang': () => import('./features/daybook/TodoLinguangSection.vue'),
  'quick-commands': () => import('./features/assists/QuickCommandsSection.vue'),
  'ai-image': () => import('./features/imageGen/AIImageConfigForm.vue'),
}
