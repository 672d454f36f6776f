// Runs the text of a custom upload script as the body of an async function with its one argument
// (CUSTOM_ARG: the image, helpers and the two callbacks). Only ever called inside the script's
// worker (customScriptWorker.ts), never in the application's page: the page's policy forbids
// building code from text, and the script gets none of the page's powers.

import { datedFolder, objectName } from './naming'
import { cosAuthorization, digest, hmac, md5, ossAuthorization, presignV4, qiniuUploadToken, toBase64, toHex, toUrlSafeBase64 } from './signing'
import type { ImageHostEnv } from './env'

/** What the script's worker gets: the script, the image (base64 and bytes) and its name and type. */
export interface ScriptInput {
  script: string
  content: string
  bytes: ArrayBuffer
  name: string
  type: string
}

export type ScriptOutcome = { ok: true; url: string } | { ok: false; error: string }

/** Runs a script somewhere and hands back its outcome. */
export interface ScriptHost {
  run(input: ScriptInput): Promise<ScriptOutcome>
}

/** What the helpers need of where the script runs. */
export interface ScriptPlace {
  fetch(input: string, init?: RequestInit): Promise<Response>
  now(): number
  uuid(): string
}

const text = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error))

function uploadUtil(place: ScriptPlace) {
  const env = { now: () => place.now(), uuid: () => place.uuid() } as unknown as ImageHostEnv
  return {
    fetch: (input: string, init?: RequestInit) => place.fetch(input, init),
    md5: (data: string | Uint8Array) => toHex(md5(data)),
    sha1: async (data: string | Uint8Array) => toHex(await digest('SHA-1', data)),
    sha256: async (data: string | Uint8Array) => toHex(await digest('SHA-256', data)),
    hmacSha1: (key: string | Uint8Array, data: string | Uint8Array) => hmac('SHA-1', key, data),
    hmacSha256: (key: string | Uint8Array, data: string | Uint8Array) => hmac('SHA-256', key, data),
    toHex,
    toBase64,
    toUrlSafeBase64,
    oss: { authorization: ossAuthorization },
    cos: { authorization: cosAuthorization },
    qiniu: { uploadToken: qiniuUploadToken },
    s3: { presign: presignV4 },
    uuid: () => place.uuid(),
    datedFolder: () => datedFolder(env),
    objectName: (fileName: string) => objectName(env, fileName),
  }
}

type ScriptBody = (arg: unknown) => Promise<unknown>

/** The script's answer: the address okCb gave, or the failure; the first answer counts. */
export function runUploadScript(input: ScriptInput, place: ScriptPlace): Promise<ScriptOutcome> {
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor as new (arg: string, body: string) => ScriptBody
  let body: ScriptBody
  try {
    body = new AsyncFunction('CUSTOM_ARG', input.script)
  } catch (error) {
    return Promise.resolve({ ok: false, error: `自定义上传脚本无法运行: ${text(error)}` })
  }
  const file = new File([input.bytes], input.name, { type: input.type })
  return new Promise<ScriptOutcome>((resolve) => {
    const okCb = (url: unknown) => resolve(typeof url === 'string' && url ? { ok: true, url } : { ok: false, error: '自定义上传脚本未返回图片地址' })
    const errCb = (error: unknown) => resolve({ ok: false, error: text(error) || '自定义上传脚本上传失败' })
    // A script that ends without answering would hold the editor's one upload slot forever.
    body({ content: input.content, file, util: uploadUtil(place), okCb, errCb }).then(
      () => resolve({ ok: false, error: '自定义上传脚本结束时未调用 okCb 或 errCb' }),
      (error: unknown) => resolve({ ok: false, error: `自定义上传脚本出错: ${text(error)}` }),
    )
  })
}
