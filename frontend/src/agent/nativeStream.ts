// A network call replacement that sends a chat-completions request through the core's
// streaming command and turns its events back into an ordinary streamed HTTP response, so
// the call library parses it exactly like a direct request.

import { shellTimeScale } from '../shell/ipc'
import { coreInvoke, coreListen, type UnlistenFn } from './core'

export const AI_STREAM_EVENT = 'ai-chat-completion-stream'
export const AI_STREAM_COMMAND = 'ai_chat_completion_stream'

export interface AIChatStreamEvent {
  requestId: string
  kind: 'start' | 'chunk' | 'end' | 'error'
  status: number | null
  contentType: string | null
  chunk: string | null
  error: string | null
}

/** Turns the outgoing JSON body into the one that is sent (thinking fields). */
export type BodyRewrite = (body: Record<string, unknown>) => Record<string, unknown>

export const nativeStreamTimeouts = { firstResponseMs: 45_000, idleMs: 60_000 }

type FetchFn = typeof fetch

/** Reads a request body of any form as a JSON object; blank is an empty object. */
export async function readJsonBody(body: unknown): Promise<unknown> {
  let textBody = ''
  if (body == null) textBody = ''
  else if (typeof body === 'string') textBody = body
  else if (typeof Blob !== 'undefined' && body instanceof Blob) textBody = await body.text()
  else if (body instanceof URLSearchParams || (typeof FormData !== 'undefined' && body instanceof FormData)) {
    const fields: Record<string, unknown> = {}
    for (const [k, v] of (body as URLSearchParams).entries()) fields[k] = v
    return fields
  } else if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
    textBody = new TextDecoder().decode(body as ArrayBuffer)
  } else if (typeof ReadableStream !== 'undefined' && body instanceof ReadableStream) {
    textBody = await new Response(body).text()
  }
  if (textBody.trim() === '') return {}
  return JSON.parse(textBody)
}

function asObject(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input
  if (input instanceof URL) return input.href
  return input.url
}

/** Applies a body rewrite to a direct request. */
export function rewritingFetch(rewrite: BodyRewrite, base: FetchFn = (...a) => fetch(...a)): FetchFn {
  return async (input, init) => {
    const body = asObject(await readJsonBody(init?.body ?? (input instanceof Request ? await input.clone().text() : undefined)))
    const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined))
    if (!headers.has('content-type')) headers.set('content-type', 'application/json')
    return base(input instanceof Request ? input.url : input, { ...init, headers, body: JSON.stringify(rewrite(body)) })
  }
}

function requestId(): string {
  const c = globalThis.crypto as Crypto | undefined
  const random = c && typeof c.randomUUID === 'function' ? c.randomUUID() : Math.random().toString(36).slice(2)
  return `ai_chat_${Date.now()}_${random}`
}

function abortError(signal: AbortSignal): unknown {
  if (signal.reason !== undefined) return signal.reason
  const e = new Error('The operation was aborted.')
  e.name = 'AbortError'
  return e
}

export interface NativeStreamOptions {
  kind: string
  apiKey: string
  rewrite?: BodyRewrite
}

interface ChatAnswer {
  status: number
  body: string
  contentType: string
}

/**
 * One chat-completions answer from the text of an event stream (a service may stream even when
 * asked not to): the pieces of each choice joined, its tool calls assembled, the last usage.
 */
export function completionFromEventStream(text: string): Record<string, unknown> {
  const choices = new Map<number, { content: string; reasoning: string; finish: string | null; tools: Map<number, { id: string; name: string; args: string }> }>()
  let usage: unknown = undefined
  let id = ''
  let model = ''
  let created = 0
  for (const line of text.split(/\r?\n/)) {
    if (!line.startsWith('data:')) continue
    const data = line.slice(5).trim()
    if (!data || data === '[DONE]') continue
    let chunk: Record<string, any>
    try {
      chunk = JSON.parse(data)
    } catch {
      throw new Error('模型服务返回了无法解析的流式数据')
    }
    id ||= typeof chunk.id === 'string' ? chunk.id : ''
    model ||= typeof chunk.model === 'string' ? chunk.model : ''
    created ||= typeof chunk.created === 'number' ? chunk.created : 0
    if (chunk.usage) usage = chunk.usage
    for (const c of Array.isArray(chunk.choices) ? chunk.choices : []) {
      const index = typeof c?.index === 'number' ? c.index : 0
      let choice = choices.get(index)
      if (!choice) choices.set(index, (choice = { content: '', reasoning: '', finish: null, tools: new Map() }))
      const d = c?.delta ?? c?.message ?? {}
      if (typeof d.content === 'string') choice.content += d.content
      if (typeof d.reasoning_content === 'string') choice.reasoning += d.reasoning_content
      for (const t of Array.isArray(d.tool_calls) ? d.tool_calls : []) {
        const at = typeof t?.index === 'number' ? t.index : choice.tools.size
        const call = choice.tools.get(at) ?? { id: '', name: '', args: '' }
        if (typeof t?.id === 'string') call.id = t.id
        if (typeof t?.function?.name === 'string') call.name += t.function.name
        if (typeof t?.function?.arguments === 'string') call.args += t.function.arguments
        choice.tools.set(at, call)
      }
      if (typeof c?.finish_reason === 'string') choice.finish = c.finish_reason
    }
  }
  return {
    id: id || 'chatcmpl-native',
    object: 'chat.completion',
    created,
    model,
    choices: [...choices.entries()].sort(([a], [b]) => a - b).map(([index, c]) => ({
      index,
      message: {
        role: 'assistant',
        content: c.content,
        ...(c.reasoning ? { reasoning_content: c.reasoning } : {}),
        ...(c.tools.size
          ? { tool_calls: [...c.tools.values()].map((t) => ({ id: t.id, type: 'function', function: { name: t.name, arguments: t.args } })) }
          : {}),
      },
      finish_reason: c.finish,
    })),
    ...(usage ? { usage } : {}),
  }
}

/** A non-streamed call through the core's one-answer command, as an ordinary HTTP response. */
async function nativeRequest(kind: string, apiKey: string, url: string, body: Record<string, unknown>, signal: AbortSignal | undefined): Promise<Response> {
  if (signal?.aborted) throw abortError(signal)
  const call = coreInvoke<'ai_chat_completion_request', ChatAnswer>('ai_chat_completion_request', { url, apiKey, provider: kind, body })
  const answer = await (signal
    ? Promise.race([call, new Promise<never>((_, reject) => signal.addEventListener('abort', () => reject(abortError(signal)), { once: true }))])
    : call)
  const status = typeof answer?.status === 'number' && answer.status > 0 ? answer.status : 200
  const text = typeof answer?.body === 'string' ? answer.body : ''
  const type = typeof answer?.contentType === 'string' ? answer.contentType : 'application/json'
  if (status < 400 && /text\/event-stream/i.test(type)) {
    return new Response(JSON.stringify(completionFromEventStream(text)), { status, headers: { 'Content-Type': 'application/json' } })
  }
  return new Response(text, { status, headers: { 'Content-Type': type } })
}

export function nativeStreamFetch(options: NativeStreamOptions): FetchFn {
  const { kind, apiKey, rewrite } = options
  return async (input, init) => {
    const url = requestUrl(input)
    let body = asObject(await readJsonBody(init?.body))
    if (rewrite) body = rewrite(body)
    const signal = init?.signal ?? undefined
    // The streaming command always streams: a call that wants one answer takes the other command.
    if (body.stream !== true) return nativeRequest(kind, apiKey, url, body, signal)
    const id = requestId()

    let firstTimer: ReturnType<typeof setTimeout> | undefined
    let idleTimer: ReturnType<typeof setTimeout> | undefined
    let unlisten: UnlistenFn | undefined
    let headSettled = false
    let finished = false
    // The response holds the stream below, so this scope lets go of it once it is handed over.
    let settle: { resolve: (r: Response) => void; reject: (e: unknown) => void } | null = null
    const head = new Promise<Response>((resolve, reject) => (settle = { resolve, reject }))
    const resolveHead = (r: Response) => {
      const s = settle
      settle = null
      s?.resolve(r)
    }
    const rejectHead = (e: unknown) => {
      const s = settle
      settle = null
      s?.reject(e)
    }
    let controller!: ReadableStreamDefaultController<Uint8Array>
    const encoder = new TextEncoder()

    const cleanup = () => {
      clearTimeout(firstTimer)
      clearTimeout(idleTimer)
      signal?.removeEventListener('abort', onAbort)
      const u = unlisten
      unlisten = undefined
      if (u) {
        try {
          u()
        } catch {
          // already gone
        }
      }
    }
    const fail = (error: unknown) => {
      if (finished) return
      finished = true
      cleanup()
      if (!headSettled) {
        headSettled = true
        stream = null
        rejectHead(error)
      } else {
        try {
          controller.error(error)
        } catch {
          // the reader already went away
        }
      }
    }
    const armIdle = () => {
      clearTimeout(idleTimer)
      idleTimer = setTimeout(
        () => fail(new Error(`${kind} 流式请求长时间没有返回新数据，请检查模型、接口地址或 API Key`)),
        nativeStreamTimeouts.idleMs * shellTimeScale(),
      )
    }
    function onAbort() {
      fail(abortError(signal!))
    }

    // The engine keeps a stream alive for good once its source's functions can reach the stream
    // itself (they share this scope): the scope holds it only until the response has it, or the
    // request has failed.
    let stream: ReadableStream<Uint8Array> | null = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c
      },
      cancel() {
        finished = true
        cleanup()
      },
    })
    const respond = (status: number, contentType: string) => {
      headSettled = true
      const response = new Response(stream, { status, headers: { 'Content-Type': contentType } })
      stream = null
      resolveHead(response)
    }

    firstTimer = setTimeout(
      () => fail(new Error(`${kind} 流式请求没有收到响应，请检查接口地址、网络连接或 API Key`)),
      nativeStreamTimeouts.firstResponseMs * shellTimeScale(),
    )
    if (signal?.aborted) {
      fail(abortError(signal))
      return head
    }
    signal?.addEventListener('abort', onAbort)

    try {
      const stop = await coreListen<AIChatStreamEvent>(AI_STREAM_EVENT, (e) => {
        const ev = e.payload
        if (!ev || ev.requestId !== id || finished) return
        if (ev.kind === 'start') {
          clearTimeout(firstTimer)
          armIdle()
          if (!headSettled) respond(ev.status || 200, ev.contentType || 'text/event-stream')
        } else if (ev.kind === 'chunk') {
          armIdle()
          if (ev.chunk && headSettled) controller.enqueue(encoder.encode(ev.chunk))
        } else if (ev.kind === 'end') {
          finished = true
          cleanup()
          if (!headSettled) respond(200, 'text/event-stream')
          controller.close()
        } else if (ev.kind === 'error') {
          fail(new Error(ev.error || 'AI 流式请求失败'))
        }
      })
      if (finished) stop()
      else unlisten = stop
    } catch (error) {
      fail(error)
      return head
    }

    coreInvoke(AI_STREAM_COMMAND, { requestId: id, url, apiKey, provider: kind, body }).catch((error: unknown) =>
      fail(new Error(error instanceof Error ? error.message : String(error))),
    )
    return head
  }
}
