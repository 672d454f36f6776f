/** Addresses the typesetting layer needs from outside, kept in one place. */
export interface TypesettingSettings {
  /** Host of WeChat official-account article pages: links to it are never numbered as citations. */
  wechatArticleHost: string
  /** PlantUML rendering server, without a trailing slash. */
  plantUmlServer: string
  /** Address shown and linked by the publish watermark. */
  downloadUrl: string
}

const defaults: TypesettingSettings = {
  wechatArticleHost: 'mp.weixin.qq.com',
  plantUmlServer: 'https://www.plantuml.com/plantuml',
  downloadUrl: 'https://caldora.app',
}

/**
 * An origin the installation set for a service the page calls itself (the shell hands them to
 * the page as `__CALDORA_IPC__.endpoints`); only http and https addresses count.
 */
export function installationEndpoint(key: string): string | null {
  const endpoints = (globalThis as { __CALDORA_IPC__?: { endpoints?: Record<string, unknown> } }).__CALDORA_IPC__?.endpoints
  const value = endpoints?.[key]
  if (typeof value !== 'string' || !/^https?:\/\/[^/\s]/i.test(value.trim())) return null
  return value.trim().replace(/\/+$/, '')
}

export function getTypesettingSettings(): Readonly<TypesettingSettings> {
  const articles = installationEndpoint('wechat.article')
  return {
    ...defaults,
    wechatArticleHost: articles ? new URL(articles).host : defaults.wechatArticleHost,
    plantUmlServer: installationEndpoint('typesetting.plantuml') ?? defaults.plantUmlServer,
  }
}
