/** Outside addresses the image hosts use, kept in one place. */
export interface ImageHostSettings {
  /** Origin of the product's own image service (the built-in host); "" while the installation names none. */
  imageServiceOrigin: string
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

const settings: Omit<ImageHostSettings, 'imageServiceOrigin'> = {
  githubApiOrigin: 'https://api.github.com',
  giteeOrigin: 'https://gitee.com',
  upyunApiOrigin: 'https://v0.api.upyun.com',
  cloudinaryApiOrigin: 'https://api.cloudinary.com',
  qiniuUploadOrigin: (region) => (!region || region === 'z0' ? 'https://upload.qiniup.com' : `https://upload-${region}.qiniup.com`),
}

/** Installation key of the built-in host's origin (`endpoints` of the installation settings). */
export const IMAGE_SERVICE_ENDPOINT = 'images.service'

/**
 * The origin the installation set for the built-in image service, handed to the page by the shell;
 * only an http or https address counts. There is no default: without one the built-in host is not
 * configured, instead of uploading to a service that may not exist.
 */
export function imageServiceOrigin(): string {
  const endpoints = (globalThis as { __CALDORA_IPC__?: { endpoints?: Record<string, unknown> } }).__CALDORA_IPC__?.endpoints
  const value = endpoints?.[IMAGE_SERVICE_ENDPOINT]
  if (typeof value !== 'string' || !/^https?:\/\/[^/\s]/i.test(value.trim())) return ''
  return value.trim().replace(/\/+$/, '')
}

export function getImageHostSettings(): Readonly<ImageHostSettings> {
  return { ...settings, imageServiceOrigin: imageServiceOrigin() }
}
