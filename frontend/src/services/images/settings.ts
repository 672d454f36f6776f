/** Outside addresses the image hosts use, kept in one place. */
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
