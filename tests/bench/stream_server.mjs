// A chat-completions service on loopback for the reply benchmark. Each request of a conversation
// takes the next queued reply: its pieces sent as SSE chunks, all at once or at a given rate of
// pieces per second (each piece on its own schedule from the first byte, so a late timer does
// not push every later piece back). The background calls of the proactive agent, the memory and
// the planner are answered as the window checks answer them. Every request's arrival (headers in,
// body in) and its reply's first and last byte are noted on this process's Date.now clock.
import http from 'node:http'
import { answeredPlanner, answeredPreflight, answeredProactive, chunk, corsHeaders } from '../e2e/fake_model_server.mjs'

export function startStreamServer() {
  const replies = []
  const turns = []
  const server = http.createServer(async (req, res) => {
    const arrived = Date.now()
    const cors = corsHeaders(req)
    if (answeredPreflight(req, res, cors)) return
    const parts = []
    for await (const c of req) parts.push(c)
    const bodyIn = Date.now()
    const raw = Buffer.concat(parts)
    const body = JSON.parse(raw.toString('utf8') || 'null')
    if (answeredProactive(body, res, cors) || answeredPlanner(body, res, cors)) return
    const turn = { arrived, bodyIn, bodyBytes: raw.length, messages: Array.isArray(body?.messages) ? body.messages.length : 0, firstByte: null, lastByte: null, closed: false }
    turns.push(turn)
    const reply = replies.shift()
    if (!reply) {
      res.writeHead(500, { 'content-type': 'application/json', ...cors }).end('{"error":{"message":"no reply queued"}}')
      return
    }
    res.on('close', () => (turn.closed = !res.writableFinished))
    res.writeHead(200, { 'content-type': 'text/event-stream', ...cors })
    turn.firstByte = Date.now()
    const event = (delta, finish) => `data: ${JSON.stringify(chunk(delta, finish, finish ? { prompt_tokens: 100, completion_tokens: reply.pieces.length, total_tokens: 100 + reply.pieces.length } : undefined))}\n\n`
    const start = Date.now()
    for (let i = 0; i < reply.pieces.length; ++i) {
      if (res.destroyed) return
      if (reply.rate) {
        const due = start + (i * 1000) / reply.rate
        if (due > Date.now()) await new Promise((r) => setTimeout(r, due - Date.now()))
      }
      const ok = res.write(event(i === 0 ? { role: 'assistant', content: reply.pieces[i] } : { content: reply.pieces[i] }, null))
      // Paced pieces go out as they are due; a fast stream waits only for the socket to drain.
      if (!ok && !reply.rate) await new Promise((r) => res.once('drain', r))
    }
    if (res.destroyed) return
    res.write(event({}, 'stop'))
    res.end('data: [DONE]\n\n', () => (turn.lastByte = Date.now()))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, replies, turns, origin: `http://127.0.0.1:${server.address().port}` })))
}

// Text cut into `count` pieces of nearly equal length (whole characters), as a model streams tokens.
export function tokens(text, count) {
  const chars = Array.from(text)
  const n = Math.max(1, Math.min(count, chars.length))
  const out = []
  for (let i = 0; i < n; ++i) out.push(chars.slice(Math.round((i * chars.length) / n), Math.round(((i + 1) * chars.length) / n)).join(''))
  return out
}
