// A stand-in for the page in image-host tests: stored settings in a map, recorded commands and
// requests, and answers chosen by each test. Nothing reaches the network.

import { runUploadScript } from './customScriptRuntime'
import type { ImageHostEnv } from './env'

export interface RecordedRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: unknown
}

export interface FakeEnv extends ImageHostEnv {
  store: Map<string, string>
  commands: { cmd: string; args: Record<string, unknown> }[]
  requests: RecordedRequest[]
  /** Answers of commands by name; a thrown value fails the command. */
  onInvoke: Map<string, (args: Record<string, unknown>) => unknown>
  /** Answers of requests, matched by the first handler whose pattern occurs in the address. */
  routes: [string, (req: RecordedRequest) => { status?: number; body: unknown }][]
  shell: boolean
  clock: number
  /** Questions asked of the user, and the answer each gets. */
  questions: string[]
  /** The detail each question showed (a script's text). */
  details: (string | undefined)[]
  answer: boolean
  /** What the custom upload script's place was handed, one per run. */
  scriptInputs: { script: string; name: string; type: string; size: number }[]
}

export function fakeEnv(settings: Record<string, unknown> = {}): FakeEnv {
  const env: FakeEnv = {
    store: new Map(Object.entries(settings).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)])),
    commands: [],
    requests: [],
    onInvoke: new Map(),
    routes: [],
    shell: true,
    clock: new Date(2026, 2, 7, 9, 30).getTime(),
    async getItem(key) {
      return env.store.get(key) ?? null
    },
    async setItem(key, value) {
      env.store.set(key, value)
    },
    async invoke<T>(cmd: string, args: object): Promise<T> {
      env.commands.push({ cmd, args: args as Record<string, unknown> })
      const handler = env.onInvoke.get(cmd)
      if (!handler) throw `Command ${cmd} not found`
      return handler(args as Record<string, unknown>) as T
    },
    inShell: () => env.shell,
    async fetch(input, init = {}) {
      const headers: Record<string, string> = {}
      new Headers(init.headers).forEach((v, k) => (headers[k] = v))
      const req: RecordedRequest = { url: String(input), method: init.method ?? 'GET', headers, body: init.body }
      env.requests.push(req)
      const route = env.routes.find(([pattern]) => req.url.includes(pattern))
      if (!route) throw new TypeError('Failed to fetch')
      const { status = 200, body } = route[1](req)
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })
    },
    now: () => env.clock,
    uuid: () => '123e4567-e89b-42d3-a456-426614174000',
    pageUrl: () => 'caldora://app/index.html',
    questions: [],
    details: [],
    answer: false,
    async confirm(message, detail) {
      env.questions.push(message)
      env.details.push(detail)
      return env.answer
    },
    scriptInputs: [],
    // The script's place in tests: this process, with the fake network, clock and ids.
    scriptHost: {
      run: (input) => {
        env.scriptInputs.push({ script: input.script, name: input.name, type: input.type, size: input.bytes.byteLength })
        return runUploadScript(input, { fetch: (i, init) => env.fetch(i, init), now: () => env.now(), uuid: () => env.uuid() })
      },
    },
  }
  return env
}

export function imageFile(name: string, size = 16, type = 'image/png'): File {
  return new File([new Uint8Array(size).fill(7)], name, { type })
}

/** Sets the installation's origin of the built-in image service as the shell hands it to the page; returns the undo. */
export function installImageService(origin: string): () => void {
  const page = globalThis as { __CALDORA_IPC__?: Record<string, unknown> }
  const before = page.__CALDORA_IPC__
  page.__CALDORA_IPC__ = { ...before, endpoints: { 'images.service': origin } }
  return () => {
    if (before) page.__CALDORA_IPC__ = before
    else delete page.__CALDORA_IPC__
  }
}
