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
  /** Upyun REST API origin. */
  upyunApiOrigin: string
  /** Cloudinary API origin. */
  cloudinaryApiOrigin: string
  /** Qiniu upload origin of a region code ("" for the default region). */
  qiniuUploadOrigin: (region: string) => string
}

const settings: ImageHostSettings = {
  imageServiceOrigin: 'https://caldora.app',
  wechatRelayOrigin: 'https://caldora.app',
  githubApiOrigin: 'https://api.github.com',
  giteeOrigin: 'https://gitee.com',
  upyunApiOrigin: 'https://v0.api.upyun.com',
  cloudinaryApiOrigin: 'https://api.cloudinary.com',
  qiniuUploadOrigin: (region) => (!region || region === 'z0' ? 'https://upload.qiniup.com' : `https://upload-${region}.qiniup.com`),
}

export function getImageHostSettings(): Readonly<ImageHostSettings> {
  return settings
}
