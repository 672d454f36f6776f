// The custom upload host: a script the user keeps in settings, run as the body of an async
// function. A script runs only once its exact text has been approved on this machine, so a
// script that arrived with imported settings asks the user before it first runs.

import { errorMessage } from '../../shell/ipc'
import { readJsonRecord, text, type ImageHostEnv } from './env'
import { datedFolder, objectName } from './naming'
import { cosAuthorization, digest, hmac, md5, ossAuthorization, presignV4, qiniuUploadToken, toBase64, toHex, toUrlSafeBase64 } from './signing'

export const CUSTOM_SCRIPT_KEY = 'formCustomConfig'
/** SHA-256 of the script text the user last approved. */
export const APPROVED_SCRIPT_KEY = 'formCustomApprovedScript'

export const CUSTOM_SCRIPT_QUESTION =
  '自定义图床上传脚本将以应用权限运行，并可读取要上传的图片。它来自导入的配置或尚未确认过。确定要运行该脚本吗？'

/** The script text of the stored record: a plain string or the `formCustom` field of an object. */
export async function readCustomScript(env: ImageHostEnv): Promise<string> {
  const raw = (await env.getItem(CUSTOM_SCRIPT_KEY)) ?? ''
  const record = await readJsonRecord(env, CUSTOM_SCRIPT_KEY)
  if (record) return text(record.formCustom)
  try {
    const value = JSON.parse(raw) as unknown
    if (typeof value === 'string') return value
  } catch {
    // a script stored as plain text
  }
  return raw
}

const scriptHash = async (script: string) => toHex(await digest('SHA-256', script))

/** Marks a script as the user's own (the settings form calls this when the user saves it). */
export async function approveCustomScript(env: ImageHostEnv, script: string): Promise<void> {
  await env.setItem(APPROVED_SCRIPT_KEY, await scriptHash(script))
}

/**
 * Marks the stored script as one that came from elsewhere (a configuration import calls this after
 * writing the imported records): it asks the user before it next runs, whatever approval came with it.
 */
export async function markCustomScriptImported(env: ImageHostEnv): Promise<void> {
  await env.setItem(APPROVED_SCRIPT_KEY, '')
}

async function ensureApproved(env: ImageHostEnv, script: string): Promise<void> {
  const hash = await scriptHash(script)
  if ((await env.getItem(APPROVED_SCRIPT_KEY)) === hash) return
  if (!(await env.confirm(CUSTOM_SCRIPT_QUESTION))) throw new Error('已取消运行自定义上传脚本')
  await env.setItem(APPROVED_SCRIPT_KEY, hash)
}

function uploadUtil(env: ImageHostEnv) {
  return {
    fetch: (input: string, init?: RequestInit) => env.fetch(input, init),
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
    uuid: () => env.uuid(),
    datedFolder: () => datedFolder(env),
    objectName: (fileName: string) => objectName(env, fileName),
  }
}

type ScriptBody = (arg: unknown) => Promise<unknown>

export async function customScriptUpload(env: ImageHostEnv, base64: string, file: File): Promise<string> {
  const script = await readCustomScript(env)
  if (!script.trim()) throw new Error('请先配置 自定义上传 图床参数')
  await ensureApproved(env, script)
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor as new (arg: string, body: string) => ScriptBody
  let body: ScriptBody
  try {
    body = new AsyncFunction('CUSTOM_ARG', script)
  } catch (error) {
    throw new Error(`自定义上传脚本无法运行: ${errorMessage(error)}`)
  }
  return new Promise<string>((resolve, reject) => {
    const okCb = (url: unknown) => {
      if (typeof url === 'string' && url) resolve(url)
      else reject(new Error('自定义上传脚本未返回图片地址'))
    }
    const errCb = (error: unknown) => reject(error instanceof Error ? error : new Error(errorMessage(error) || '自定义上传脚本上传失败'))
    // A script that ends without answering would hold the editor's one upload slot forever.
    body({ content: base64, file, util: uploadUtil(env), okCb, errCb }).then(
      () => reject(new Error('自定义上传脚本结束时未调用 okCb 或 errCb')),
      (error: unknown) => reject(new Error(`自定义上传脚本出错: ${errorMessage(error)}`)),
    )
  })
}
