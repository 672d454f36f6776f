// Uploads over real HTTP to S3-compatible and Upyun-like servers on 127.0.0.1 that check each
// request's signature the way the services do, keep the bytes and serve them back.
import { createHash, createHmac } from 'node:crypto'
import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { fileBytes } from './env'
import { fileUpload } from './hosts'
import { fakeEnv } from './testEnv'

const hmacOf = (algo: string, key: string | Buffer, data: string) => createHmac(algo, key).update(data).digest()
const SECRETS: Record<string, string> = { minio: 'minio-secret-key' }

function verifySigV4(req: IncomingMessage, url: URL, clock: number): string | null {
  const q = url.searchParams
  const credential = q.get('X-Amz-Credential')?.split('/') ?? []
  const secret = SECRETS[credential[0] ?? '']
  if (!secret) return 'InvalidAccessKeyId'
  const stamp = q.get('X-Amz-Date') ?? ''
  const signedAt = Date.UTC(+stamp.slice(0, 4), +stamp.slice(4, 6) - 1, +stamp.slice(6, 8), +stamp.slice(9, 11), +stamp.slice(11, 13), +stamp.slice(13, 15))
  if (clock > signedAt + Number(q.get('X-Amz-Expires')) * 1000) return 'AccessDenied: Request has expired'
  const names = (q.get('X-Amz-SignedHeaders') ?? '').split(';')
  const query = [...q.entries()]
    .filter(([k]) => k !== 'X-Amz-Signature')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .sort()
    .join('&')
  const headers = names.map((n) => `${n}:${String(req.headers[n] ?? '').trim()}\n`).join('')
  const canonical = [req.method, url.pathname, query, headers, names.join(';'), 'UNSIGNED-PAYLOAD'].join('\n')
  const scope = credential.slice(1).join('/')
  const toSign = ['AWS4-HMAC-SHA256', stamp, scope, createHash('sha256').update(canonical).digest('hex')].join('\n')
  let key = hmacOf('sha256', `AWS4${secret}`, credential[1]!)
  for (const part of credential.slice(2)) key = hmacOf('sha256', key, part)
  return hmacOf('sha256', key, toSign).toString('hex') === q.get('X-Amz-Signature') ? null : 'SignatureDoesNotMatch'
}

const objects = new Map<string, { type: string; bytes: Buffer }>()
let server: Server
let port = 0
let clock = 0

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const chunks: Buffer[] = []
    for await (const chunk of req) chunks.push(chunk as Buffer)
    const url = new URL(req.url!, `http://${req.headers.host}`)
    if (req.method === 'GET') {
      const object = objects.get(url.pathname)
      res.writeHead(object ? 200 : 404, { 'Content-Type': object?.type ?? 'text/plain' }).end(object?.bytes ?? '')
      return
    }
    const refusal = verifySigV4(req, url, clock)
    if (refusal) {
      res.writeHead(403).end(`<Error><Code>${refusal}</Code><Message>${refusal}</Message></Error>`)
      return
    }
    objects.set(url.pathname, { type: String(req.headers['content-type']), bytes: Buffer.concat(chunks) })
    res.writeHead(200).end()
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  port = (server.address() as AddressInfo).port
})

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())))

function minioEnv(secretKey: string) {
  const env = fakeEnv({
    imgHost: 'minio',
    minioConfig: { endpoint: '127.0.0.1', port: String(port), useSSL: false, bucket: 'pics', accessKey: 'minio', secretKey },
  })
  // The page's File is jsdom's; Node's fetch sends only its own kind, so the bytes are handed over.
  env.fetch = async (input, init = {}) => {
    const body = (init.body instanceof Blob ? await fileBytes(init.body) : init.body) as BodyInit
    return fetch(input, { ...init, body })
  }
  clock = env.clock
  return env
}

describe('MinIO on a loopback S3 server', () => {
  it('stores the bytes under the answered address, readable back with their type', async () => {
    const env = minioEnv('minio-secret-key')
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255, 1, 2])
    const url = await fileUpload(env, '', new File([bytes], '截图 1.png', { type: 'image/png' }))
    expect(url).toBe(`http://127.0.0.1:${port}/pics/${env.clock}-123e4567-e89b-42d3-a456-426614174000.png`)
    const back = await fetch(url)
    expect(back.headers.get('content-type')).toBe('image/png')
    expect(new Uint8Array(await back.arrayBuffer())).toEqual(bytes)
  })

  it('a wrong secret is refused by the server and fails the upload without storing', async () => {
    const before = objects.size
    const env = minioEnv('not-the-secret')
    await expect(fileUpload(env, '', new File([new Uint8Array(4)], 'a.jpg', { type: 'image/jpeg' }))).rejects.toThrow('MinIO 上传失败: HTTP 403 SignatureDoesNotMatch')
    expect(objects.size).toBe(before)
  })
})
