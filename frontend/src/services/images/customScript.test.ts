import { describe, expect, it } from 'vitest'
import { approveCustomScript, CUSTOM_SCRIPT_QUESTION, markCustomScriptImported } from './customScript'
import { fileUpload } from './hosts'
import { fakeEnv, imageFile } from './testEnv'

// Uploads through the fake network and answers the address the fake gives back.
const SCRIPT = `
const form = new FormData()
form.append('file', CUSTOM_ARG.file, CUSTOM_ARG.util.objectName(CUSTOM_ARG.file.name))
form.append('md5', CUSTOM_ARG.util.md5(CUSTOM_ARG.content))
const res = await CUSTOM_ARG.util.fetch('http://127.0.0.1:8765/upload', { method: 'POST', body: form })
const body = await res.json()
if (body.url) CUSTOM_ARG.okCb(body.url)
else CUSTOM_ARG.errCb(new Error(body.error))
`

function scriptEnv(script: string, settings: Record<string, unknown> = {}) {
  const env = fakeEnv({ imgHost: 'formCustom', formCustomConfig: { formCustom: script }, ...settings })
  env.routes.push(['127.0.0.1:8765/upload', (req) => {
    const form = req.body as FormData
    const name = (form.get('file') as File).name
    return { body: name.endsWith('.png') ? { url: `https://img.test/${name}?md5=${form.get('md5')}` } : { error: '只收 PNG' } }
  }])
  return env
}

describe('custom upload script', () => {
  it('asks once before a script not yet approved runs, then runs it without asking', async () => {
    const env = scriptEnv(SCRIPT)
    env.answer = true
    const expected = `https://img.test/${env.clock}-123e4567-e89b-42d3-a456-426614174000.png?md5=902fbdd2b1df0c4f70b4a5d23525e932`
    expect(await fileUpload(env, 'ABC', imageFile('a.png'))).toBe(expected)
    expect(await fileUpload(env, 'ABC', imageFile('a.png'))).toBe(expected)
    expect(env.questions).toEqual([CUSTOM_SCRIPT_QUESTION])
    // The question shows the script it is about to run; the script gets the image and nothing else.
    expect(env.details).toEqual([SCRIPT])
    expect(env.scriptInputs).toEqual([{ script: SCRIPT, name: 'a.png', type: 'image/png', size: 16 }, { script: SCRIPT, name: 'a.png', type: 'image/png', size: 16 }])
  })

  it('declined, the script does not run', async () => {
    const env = scriptEnv(SCRIPT)
    env.answer = false
    await expect(fileUpload(env, 'ABC', imageFile('a.png'))).rejects.toThrow('已取消运行自定义上传脚本')
    expect(env.requests).toHaveLength(0)
  })

  it('a script the user saved runs without a question; a changed text asks again', async () => {
    const env = scriptEnv(SCRIPT)
    await approveCustomScript(env, SCRIPT)
    await fileUpload(env, 'ABC', imageFile('a.png'))
    expect(env.questions).toHaveLength(0)
    env.store.set('formCustomConfig', JSON.stringify({ formCustom: `${SCRIPT}\n// imported` }))
    await expect(fileUpload(env, 'ABC', imageFile('a.png'))).rejects.toThrow('已取消运行自定义上传脚本')
    expect(env.questions).toHaveLength(1)
  })

  it('a script marked as imported asks before it next runs, even when the import carried an approval', async () => {
    const env = scriptEnv(SCRIPT)
    // The imported records bring the approval of the very script they bring.
    await approveCustomScript(env, SCRIPT)
    await markCustomScriptImported(env)
    env.answer = false
    await expect(fileUpload(env, 'ABC', imageFile('a.png'))).rejects.toThrow('已取消运行自定义上传脚本')
    expect(env.requests).toHaveLength(0)
    env.answer = true
    await fileUpload(env, 'ABC', imageFile('a.png'))
    await fileUpload(env, 'ABC', imageFile('a.png'))
    expect(env.questions).toEqual([CUSTOM_SCRIPT_QUESTION, CUSTOM_SCRIPT_QUESTION])
  })

  it.each([
    ['errCb', SCRIPT, imageFile('a.gif', 4, 'image/gif'), '只收 PNG'],
    ['a thrown exception', 'throw new Error("boom")', imageFile('a.png'), '自定义上传脚本出错: boom'],
    ['a syntax error', 'const = 1', imageFile('a.png'), '自定义上传脚本无法运行'],
    ['ending without an answer', 'return 1', imageFile('a.png'), '自定义上传脚本结束时未调用 okCb 或 errCb'],
    ['an empty script', '  ', imageFile('a.png'), '请先配置 自定义上传 图床参数'],
  ])('fails on %s', async (_label, script, file, message) => {
    const env = scriptEnv(script)
    env.answer = true
    await expect(fileUpload(env, 'ABC', file)).rejects.toThrow(message)
  })
})

describe('the script worker host', () => {
  class FakeWorker {
    static made: FakeWorker[] = []
    onmessage: ((e: MessageEvent) => void) | null = null
    onerror: ((e: ErrorEvent) => void) | null = null
    posted: { data: unknown; transfer: unknown[] }[] = []
    terminated = false
    constructor(
      readonly url: URL,
      readonly options: WorkerOptions,
    ) {
      FakeWorker.made.push(this)
    }
    postMessage(data: unknown, transfer: unknown[]) {
      this.posted.push({ data, transfer })
    }
    terminate() {
      this.terminated = true
    }
  }
  const input = () => ({ script: 'CUSTOM_ARG.okCb("u")', content: 'QQ==', bytes: new Uint8Array([65]).buffer, name: 'a.png', type: 'image/png' })

  it.each<[string, (w: FakeWorker) => void, unknown]>([
    ['its answer', (w) => w.onmessage?.({ data: { ok: true, url: 'https://img.test/a.png' } } as MessageEvent), { ok: true, url: 'https://img.test/a.png' }],
    ['its failure', (w) => w.onmessage?.({ data: { ok: false, error: '只收 PNG' } } as MessageEvent), { ok: false, error: '只收 PNG' }],
    ['an answer of another shape', (w) => w.onmessage?.({ data: { ok: true, url: 5 } } as MessageEvent), { ok: false, error: '自定义上传脚本的回答无法识别' }],
    ['an error of the worker', (w) => w.onerror?.({ message: 'EvalError: Refused', preventDefault() {} } as ErrorEvent), { ok: false, error: '自定义上传脚本出错: EvalError: Refused' }],
  ])('runs the script in a worker of its own with only the image, and takes %s once', async (_name, reply, outcome) => {
    const real = globalThis.Worker
    FakeWorker.made = []
    globalThis.Worker = FakeWorker as unknown as typeof Worker
    try {
      const { workerScriptHost } = await import('./customScript')
      const running = workerScriptHost.run(input())
      const w = FakeWorker.made[0]!
      expect(w.url.pathname).toMatch(/customScriptWorker\.ts$/)
      expect(w.posted).toHaveLength(1)
      expect(w.posted[0]!.data).toMatchObject({ script: 'CUSTOM_ARG.okCb("u")', name: 'a.png', type: 'image/png', content: 'QQ==' })
      expect(Object.keys(w.posted[0]!.data as object).sort()).toEqual(['bytes', 'content', 'name', 'script', 'type'])
      reply(w)
      w.onmessage?.({ data: { ok: true, url: 'https://late.test/x' } } as MessageEvent)
      expect(await running).toEqual(outcome)
      expect(w.terminated).toBe(true)
    } finally {
      globalThis.Worker = real
    }
  })
})
