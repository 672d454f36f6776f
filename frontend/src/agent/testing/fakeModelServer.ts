/// <reference types="node" />
// A scripted model service on 127.0.0.1 for the agent's tests: every request takes the next
// scripted reply (JSON, server-sent events with pauses, error statuses, stalls, broken
// streams) and is recorded; CORS preflights are answered the way the real services do.

import http from 'node:http'
import type { AddressInfo } from 'node:net'

export type SseStep = { data: unknown } | { raw: string } | { delayMs: number } | { event: string; data: unknown }

export type Reply =
  | { status?: number; headers?: Record<string, string>; json: unknown }
  | { status?: number; headers?: Record<string, string>; sse: SseStep[]; /** close the socket after the steps, without ending */ breakAfter?: boolean; done?: boolean }
  | { stall: true }
  /** The reply for this request's body (a service that streams exactly when asked to). */
  | { choose: (body: any) => Reply }

export interface RecordedRequest {
  method: string
  path: string
  headers: http.IncomingHttpHeaders
  bodyText: string
  body: any
  receivedAt: number
  /** Settles when the client's connection for this request is closed. */
  closed: Promise<void>
}

export class FakeModelServer {
  readonly requests: RecordedRequest[] = []
  readonly preflights: http.IncomingHttpHeaders[] = []
  private readonly queue: Reply[] = []
  private readonly server: http.Server
  private readonly waiters: Array<() => void> = []
  port = 0

  constructor() {
    this.server = http.createServer((req, res) => void this.handle(req, res))
  }

  async start(): Promise<this> {
    await new Promise<void>((resolve) => this.server.listen(0, '127.0.0.1', resolve))
    this.port = (this.server.address() as AddressInfo).port
    return this
  }

  get origin(): string {
    return `http://127.0.0.1:${this.port}`
  }

  script(...replies: Reply[]): this {
    this.queue.push(...replies)
    return this
  }

  get pending(): number {
    return this.queue.length
  }

  /** Resolves once at least n requests have arrived. */
  async waitForRequests(n: number): Promise<RecordedRequest[]> {
    while (this.requests.length < n) await new Promise<void>((r) => this.waiters.push(r))
    return this.requests
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections()
    await new Promise<void>((resolve) => this.server.close(() => resolve()))
  }

  private cors(req: http.IncomingMessage): Record<string, string> {
    return {
      'access-control-allow-origin': String(req.headers.origin ?? '*'),
      'access-control-allow-headers': String(req.headers['access-control-request-headers'] ?? '*'),
      'access-control-allow-methods': 'GET, POST, OPTIONS',
      'access-control-expose-headers': 'retry-after, retry-after-ms, x-request-id',
      'access-control-max-age': '600',
    }
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    if (req.method === 'OPTIONS') {
      this.preflights.push(req.headers)
      res.writeHead(204, this.cors(req)).end()
      return
    }
    const chunks: Buffer[] = []
    for await (const c of req) chunks.push(c as Buffer)
    const bodyText = Buffer.concat(chunks).toString('utf8')
    let body: unknown = undefined
    try {
      body = bodyText ? JSON.parse(bodyText) : undefined
    } catch {
      body = undefined
    }
    const closed = new Promise<void>((resolve) => res.on('close', () => resolve()))
    this.requests.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers, bodyText, body, receivedAt: Date.now(), closed })
    this.waiters.splice(0).forEach((w) => w())

    let reply = this.queue.shift()
    while (reply && 'choose' in reply) reply = reply.choose(body)
    if (!reply) {
      res.writeHead(500, { 'content-type': 'application/json', ...this.cors(req) })
      res.end(JSON.stringify({ error: { message: 'fake server: no scripted reply left' } }))
      return
    }
    if ('stall' in reply) return
    if ('json' in reply) {
      res.writeHead(reply.status ?? 200, { 'content-type': 'application/json', ...this.cors(req), ...reply.headers })
      res.end(JSON.stringify(reply.json))
      return
    }
    res.writeHead(reply.status ?? 200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      ...this.cors(req),
      ...reply.headers,
    })
    let gone = false
    res.on('close', () => (gone = true))
    for (const step of reply.sse) {
      if (gone) return
      if ('delayMs' in step) await new Promise((r) => setTimeout(r, step.delayMs))
      else if ('raw' in step) res.write(step.raw)
      else if ('event' in step) res.write(`event: ${step.event}\ndata: ${JSON.stringify(step.data)}\n\n`)
      else res.write(`data: ${typeof step.data === 'string' ? step.data : JSON.stringify(step.data)}\n\n`)
    }
    if (reply.breakAfter) {
      res.socket?.destroy()
      return
    }
    if (reply.done !== false && !gone) res.write('data: [DONE]\n\n')
    res.end()
  }
}

// ---------------------------------------------------------------------------------------
// Chat-completions stream pieces

let chunkSeq = 0
function chunk(delta: Record<string, unknown>, finish: string | null = null, extra: Record<string, unknown> = {}) {
  return { data: { id: `chatcmpl-${++chunkSeq}`, object: 'chat.completion.chunk', created: 1, model: 'fake', choices: [{ index: 0, delta, finish_reason: finish }], ...extra } }
}

export const chat = {
  text: (content: string): SseStep => chunk({ role: 'assistant', content }),
  reasoning: (reasoning_content: string): SseStep => chunk({ role: 'assistant', reasoning_content }),
  toolCall: (index: number, id: string, name: string, args: string): SseStep =>
    chunk({ role: 'assistant', tool_calls: [{ index, id, type: 'function', function: { name, arguments: args } }] }),
  toolArgs: (index: number, args: string): SseStep => chunk({ tool_calls: [{ index, function: { arguments: args } }] }),
  finish: (reason: 'stop' | 'tool_calls' | 'length', usage?: Record<string, unknown>): SseStep =>
    ({ data: { id: `chatcmpl-${++chunkSeq}`, object: 'chat.completion.chunk', created: 1, model: 'fake', choices: [{ index: 0, delta: {}, finish_reason: reason }], ...(usage ? { usage } : {}) } }),
}

/** A whole streamed answer of plain text. */
export function textReply(text: string, usage = { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 }): Reply {
  return { sse: [chat.text(text), chat.finish('stop', usage)] }
}

/** A whole streamed answer that calls one tool. */
export function toolReply(id: string, name: string, input: unknown, before = ''): Reply {
  return {
    sse: [
      ...(before ? [chat.text(before)] : []),
      chat.toolCall(0, id, name, JSON.stringify(input)),
      chat.finish('tool_calls', { prompt_tokens: 20, completion_tokens: 8, total_tokens: 28 }),
    ],
  }
}
