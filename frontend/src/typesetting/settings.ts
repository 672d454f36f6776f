/**
 * Addresses the typesetting layer needs from outside. They are settings, not constants of the code:
 * the application stores them; these are the values used until it says otherwise.
 */
export interface TypesettingSettings {
  /** Host of WeChat official-account article pages: links to it are never numbered as citations. */
  wechatArticleHost: string
  /** PlantUML rendering server, without a trailing slash. */
  plantUmlServer: string
  /** Address shown and linked by the publish watermark. */
  downloadUrl: string
}

const settings: TypesettingSettings = {
  wechatArticleHost: 'mp.weixin.qq.com',
  plantUmlServer: 'https://www.plantuml.com/plantuml',
  downloadUrl: 'https://caldora.app',
}

export function getTypesettingSettings(): Readonly<TypesettingSettings> {
  return settings
}

export function configureTypesetting(changes: Partial<TypesettingSettings>): void {
  for (const [key, value] of Object.entries(changes) as [keyof TypesettingSettings, string | undefined][]) {
    if (typeof value === 'string' && value.trim()) settings[key] = value.trim()
  }
  settings.plantUmlServer = settings.plantUmlServer.replace(/\/+$/, '')
}
