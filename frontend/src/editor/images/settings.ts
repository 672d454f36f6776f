/**
 * Outside addresses the image hosts use. They are settings of the installation, not constants
 * of the code: these are the values used until the application says otherwise.
 */
export interface ImageHostSettings {
  /** Origin of the product's own image service (the built-in host). */
  imageServiceOrigin: string
  /** Origin of the product's own WeChat API relay, the WeChat host's last resort. */
  wechatRelayOrigin: string
  /** GitHub REST API origin. */
  githubApiOrigin: string
  /** Gitee site origin (its API lives under "/api/v5"). */
  giteeOrigin: string
}

const settings: ImageHostSettings = {
  imageServiceOrigin: 'https://caldora.app',
  wechatRelayOrigin: 'https://caldora.app',
  githubApiOrigin: 'https://api.github.com',
  giteeOrigin: 'https://gitee.com',
}

export function getImageHostSettings(): Readonly<ImageHostSettings> {
  return settings
}

export function configureImageHosts(changes: Partial<ImageHostSettings>): void {
  for (const [key, value] of Object.entries(changes) as [keyof ImageHostSettings, string | undefined][]) {
    if (typeof value === 'string' && value.trim()) settings[key] = value.trim().replace(/\/+$/, '')
  }
}
