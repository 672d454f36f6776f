/** Addresses the typesetting layer needs from outside, kept in one place. */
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
