// A chat-completions service on loopback answering each request with the next scripted stream
// (a number in a stream is a pause in milliseconds). It records each request's path, headers and
// body, and the proactive agent's calls apart.
//
// A reply is a list of stream pieces: chunk objects, pauses, { raw } written as it is, and a last
// word for how the stream ends: 'break' (the connection is dropped), 'cut' (ended without
// [DONE]) or 'hang' (left open, silent). { json } answers one JSON body; a function of the request
// body gives the reply (a service that streams exactly when asked to).
// With `tls` ({ key, cert }) it serves HTTPS.
import http from 'node:http'
import https from 'node:https'
import { bodyText } from './request_body.mjs'

// The page calls the service from its own origin: the answers carry the CORS headers it asks for.
export const corsHeaders = (req) => ({
  'access-control-allow-origin': req.headers.origin || '*',
  'access-control-allow-headers': req.headers['access-control-request-headers'] || '*',
  'access-control-allow-methods': 'POST, OPTIONS',
})

/** Answers a CORS preflight; true when the request was one. */
export function answeredPreflight(req, res, cors) {
  if (req.method !== 'OPTIONS') return false
  res.writeHead(204, cors).end()
  return true
}

export function startModelServer(replies, { tls } = {}) {
  const requests = []
  const proactive = []
  const handler = async (req, res) => {
    const cors = corsHeaders(req)
    if (answeredPreflight(req, res, cors)) return
    const body = await bodyText(req)
    const parsed = JSON.parse(body || 'null')
    if (answeredProactive(parsed, res, cors)) {
      proactive.push({ path: req.url, model: parsed?.model })
      return
    }
    if (answeredPlanner(parsed, res, cors)) return
    requests.push({ path: req.url, headers: req.headers, body: parsed })
    let reply = replies.shift()
    while (typeof reply === 'function') reply = reply(parsed)
    if (!reply) {
      res.writeHead(500, { 'content-type': 'application/json', ...cors }).end('{"error":{"message":"no reply left"}}')
      return
    }
    if (reply.json) {
      res.writeHead(reply.status ?? 200, { 'content-type': 'application/json', ...cors }).end(JSON.stringify(reply.json))
      return
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', ...cors })
    for (const piece of reply) {
      if (typeof piece === 'number') await new Promise((r) => setTimeout(r, piece))
      else if (piece === 'break') return void res.socket?.destroy()
      else if (piece === 'cut') return void res.end()
      else if (piece === 'hang') return
      else if (typeof piece?.raw === 'string') res.write(piece.raw)
      else res.write(`data: ${JSON.stringify(piece)}\n\n`)
    }
    res.end('data: [DONE]\n\n')
  }
  const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, handler) : http.createServer(handler)
  const scheme = tls ? 'https' : 'http'
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, requests, proactive, port: server.address().port, origin: `${scheme}://127.0.0.1:${server.address().port}` })))
}

/** A whole answer without streaming, as a chat-completions service gives it. */
export const completion = (content, model = 'deepseek-v4-flash') => ({
  json: {
    id: 'c1', object: 'chat.completion', created: 1, model,
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 },
  },
})

// The proactive agent speaks up now and then in the background (its system text opens so). Its
// calls are answered with an empty sentence, which it does not post: they take no scripted reply,
// are not among the requests a check reads, and put no message into the conversation it watches.
// The memory's own jobs (rolling summaries, facts, compiled notes, the profile; their system text
// opens "你是 Caldora 的") run after turns and when the AI page mounts, for the recent sessions of
// earlier checks too; they are answered the same way.
const PROACTIVE_SYSTEM_OPENING = '你是 Caldora，一个安静、温暖、直接的本地 AI 搭档。'
const MEMORY_SYSTEM_OPENING = '你是 Caldora 的'
export function answeredProactive(body, res, headers) {
  const system = body?.messages?.find((m) => m.role === 'system')?.content
  if (typeof system !== 'string' || !(system.startsWith(PROACTIVE_SYSTEM_OPENING) || system.startsWith(MEMORY_SYSTEM_OPENING))) return false
  const usage = { prompt_tokens: 10, completion_tokens: 0, total_tokens: 10 }
  if (body.stream) {
    res.writeHead(200, { 'content-type': 'text/event-stream', ...headers })
    res.write(`data: ${JSON.stringify(chunk({ role: 'assistant', content: '' }, 'stop', usage))}\n\n`)
    res.end('data: [DONE]\n\n')
  } else {
    res.writeHead(200, { 'content-type': 'application/json', ...headers }).end(JSON.stringify({
      id: 'p', object: 'chat.completion', created: 1, model: body.model,
      choices: [{ index: 0, message: { role: 'assistant', content: '' }, finish_reason: 'stop' }], usage,
    }))
  }
  return true
}

// Deep mode plans first: the planner gets a plan without steps, and the scripted replies stay for
// the conversation itself.
export function answeredPlanner(body, res, headers) {
  if (!JSON.stringify(body?.messages ?? []).includes('Agent 的 planner')) return false
  const plan = { goal: '直接完成', steps: [], estimatedToolCalls: 0, outputType: 'answer' }
  res.writeHead(200, { 'content-type': 'application/json', ...headers }).end(JSON.stringify({
    id: 'p', object: 'chat.completion', created: 1, model: 'deepseek-v4-flash',
    choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(plan) }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 },
  }))
  return true
}

export const chunk = (delta, finish = null, usage) => ({
  id: 'c', object: 'chat.completion.chunk', created: 1, model: 'deepseek-v4-flash',
  choices: [{ index: 0, delta, finish_reason: finish }], ...(usage ? { usage } : {}),
})

// Points the application's DeepSeek provider at a fake model server, stored through the page's
// storage as the settings would store it (the key goes to the keyring). True once stored.
export function useFakeProvider(driver, origin, apiKey) {
  const providers = [{ id: 'deepseek', apiKey, enabled: true, protocol: 'openai-compatible', endpoint: origin, endpoints: { 'openai-compatible': origin } }]
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__CALDORA_AUTOMATION__.storage.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: arguments[0] }))
       .then(() => done(true), (e) => done(String(e)))`,
    [providers],
  )
}

// A reply that calls one tool.
export const toolCall = (id, name, input) => [
  chunk({ role: 'assistant', tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(input) } }] }),
  chunk({}, 'tool_calls'),
]
