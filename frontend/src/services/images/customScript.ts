// The custom upload host: a script the user keeps in settings, run as the body of an async
// function in a worker of its own (customScriptWorker.ts). A script runs only once its exact text
// has been approved on this machine, so a script that arrived with imported settings asks the
// user, showing the script, before it first runs.

import { errorMessage } from '../../shell/ipc'
import type { ScriptHost, ScriptInput, ScriptOutcome } from './customScriptRuntime'
import { fileBytes, parseJsonObject, text, type ImageHostEnv } from './env'
import { digest, toHex } from './signing'

export const CUSTOM_SCRIPT_KEY = 'formCustomConfig'
/** SHA-256 of the script text the user last approved. */
export const APPROVED_SCRIPT_KEY = 'formCustomApprovedScript'

export const CUSTOM_SCRIPT_QUESTION =
  '自定义图床上传脚本来自导入的配置或尚未确认过。它会在独立的沙箱中运行，可读取要上传的图片并访问网络。请检查下面的脚本，确定要运行吗？'

/** The script text of a stored record: a plain string or the `formCustom` field of an object. */
export function scriptOfRecord(raw: string): string {
  const record = parseJsonObject(raw)
  if (record) return text(record.formCustom)
  try {
    const value = JSON.parse(raw) as unknown
    if (typeof value === 'string') return value
  } catch {
    // a script stored as plain text
  }
  return raw
}

export async function readCustomScript(env: ImageHostEnv): Promise<string> {
  return scriptOfRecord((await env.getItem(CUSTOM_SCRIPT_KEY)) ?? '')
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
  if (!(await env.confirm(CUSTOM_SCRIPT_QUESTION, script))) throw new Error('已取消运行自定义上传脚本')
  await env.setItem(APPROVED_SCRIPT_KEY, hash)
}

const isOutcome = (v: unknown): v is ScriptOutcome =>
  !!v && typeof v === 'object' && ((v as ScriptOutcome).ok === true ? typeof (v as { url?: unknown }).url === 'string' : typeof (v as { error?: unknown }).error === 'string')

/**
 * The script's own worker, one per upload: it runs under its own policy, apart from the
 * application's page (whose policy refuses code built from text), and without the core's
 * commands or the page's storage. It gets the script and the image, and answers once.
 */
export const workerScriptHost: ScriptHost = {
  run(input) {
    return new Promise<ScriptOutcome>((resolve) => {
      let worker: Worker
      try {
        worker = new Worker(new URL('./customScriptWorker.ts', import.meta.url), { type: 'module', name: 'custom-upload-script' })
      } catch (error) {
        return resolve({ ok: false, error: `自定义上传脚本无法启动: ${errorMessage(error)}` })
      }
      const done = (outcome: ScriptOutcome) => {
        worker.onmessage = worker.onerror = null
        worker.terminate()
        resolve(outcome)
      }
      worker.onmessage = (event: MessageEvent<unknown>) =>
        done(isOutcome(event.data) ? event.data : { ok: false, error: '自定义上传脚本的回答无法识别' })
      worker.onerror = (event: ErrorEvent) => {
        event.preventDefault()
        done({ ok: false, error: `自定义上传脚本出错: ${event.message || '脚本无法启动'}` })
      }
      worker.postMessage(input, [input.bytes])
    })
  },
}

export async function customScriptUpload(env: ImageHostEnv, base64: string, file: File): Promise<string> {
  const script = await readCustomScript(env)
  if (!script.trim()) throw new Error('请先配置 自定义上传 图床参数')
  await ensureApproved(env, script)
  const bytes = await fileBytes(file)
  const input: ScriptInput = { script, content: base64, bytes: bytes.slice().buffer as ArrayBuffer, name: file.name, type: file.type }
  const outcome = await (env.scriptHost ?? workerScriptHost).run(input)
  if (!outcome.ok) throw new Error(outcome.error)
  return outcome.url
}
