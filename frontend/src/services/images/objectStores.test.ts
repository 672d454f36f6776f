import { createHash, createHmac } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { fileUpload } from './hosts'
import { fakeEnv, imageFile, type FakeEnv, type RecordedRequest } from './testEnv'

const NAME = '123e4567-e89b-42d3-a456-426614174000.png'
const hmacOf = (algo: string, key: string | Buffer, data: string) => createHmac(algo, key).update(data).digest()

function upload(env: FakeEnv, file = imageFile('shot.png')) {
  return fileUpload(env, 'QUJD', file)
}

function only(env: FakeEnv): RecordedRequest {
  expect(env.requests).toHaveLength(1)
  return env.requests[0]!
}

/** Checks a presigned request the way an S3 server does, from what was actually sent. */
function verifyPresigned(req: RecordedRequest, secret: string) {
  const url = new URL(req.url)
  const q = url.searchParams
  const stamp = q.get('X-Amz-Date')!
  const [, day, region, service] = q.get('X-Amz-Credential')!.split('/')
  const names = q.get('X-Amz-SignedHeaders')!.split(';')
  const headerValue = (n: string) => (n === 'host' ? url.host : req.headers[n])
  const query = [...q.entries()]
    .filter(([k]) => k !== 'X-Amz-Signature')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .sort()
    .join('&')
  const canonical = [req.method, url.pathname, query, names.map((n) => `${n}:${headerValue(n)}\n`).join(''), names.join(';'), 'UNSIGNED-PAYLOAD'].join('\n')
  const toSign = ['AWS4-HMAC-SHA256', stamp, `${day}/${region}/${service}/aws4_request`, createHash('sha256').update(canonical).digest('hex')].join('\n')
  let key = hmacOf('sha256', `AWS4${secret}`, day!)
  for (const part of [region!, service!, 'aws4_request']) key = hmacOf('sha256', key, part)
  expect(q.get('X-Amz-Signature')).toBe(hmacOf('sha256', key, toSign).toString('hex'))
  return { region, names, expires: q.get('X-Amz-Expires'), credential: q.get('X-Amz-Credential') }
}

describe('Aliyun OSS', () => {
  const config = { accessKeyId: 'LTAI', accessKeySecret: 'oss-secret', bucket: 'pics', region: 'oss-cn-hangzhou', useSSL: true, cdnHost: '', path: '/blog/' }

  it.each([
    ['the default public address over https', config, 'https://pics.oss-cn-hangzhou.aliyuncs.com'],
    ['a region without its prefix, over http', { ...config, region: 'cn-hangzhou', useSSL: false }, 'http://pics.oss-cn-hangzhou.aliyuncs.com'],
    ['the CDN host', { ...config, cdnHost: 'https://cdn.example.com/' }, 'https://cdn.example.com'],
  ])('puts the signed file under the path and answers %s', async (_label, stored, base) => {
    const env = fakeEnv({ imgHost: 'aliOSS', aliOSSConfig: stored })
    env.routes.push(['aliyuncs.com', () => ({ body: '' })])
    const key = `blog/${env.clock}-${NAME}`
    expect(await upload(env)).toBe(`${base}/${key}`)
    const req = only(env)
    const origin = stored.useSSL ? 'https' : 'http'
    expect([req.method, req.url]).toEqual(['PUT', `${origin}://pics.oss-cn-hangzhou.aliyuncs.com/${key}`])
    const date = new Date(env.clock).toUTCString()
    expect(req.headers['x-oss-date']).toBe(date)
    expect(req.headers['content-type']).toBe('image/png')
    const toSign = `PUT\n\nimage/png\n${date}\nx-oss-date:${date}\n/pics/${key}`
    expect(req.headers.authorization).toBe(`OSS LTAI:${hmacOf('sha1', 'oss-secret', toSign).toString('base64')}`)
    expect((req.body as File).name).toBe('shot.png')
  })

  it('fails with the service reason and never the secret', async () => {
    const env = fakeEnv({ imgHost: 'aliOSS', aliOSSConfig: config })
    env.routes.push(['aliyuncs.com', () => ({ status: 403, body: '<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not match</Message></Error>' })])
    const error = await upload(env).catch((e: Error) => e)
    expect((error as Error).message).toBe('阿里云 OSS 上传失败: HTTP 403 The request signature we calculated does not match')
    expect((error as Error).message).not.toContain('oss-secret')
  })
})

describe('Tencent COS', () => {
  const config = { secretId: 'AKID', secretKey: 'cos-key', bucket: 'pics-125', region: 'ap-shanghai', cdnHost: '', path: '' }
  const host = 'pics-125.cos.ap-shanghai.myqcloud.com'

  it.each([
    ['an empty path, no CDN', config, '', `https://${host}/`],
    ['an empty path and a CDN host', { ...config, cdnHost: 'https://cdn.example.com' }, '', 'https://cdn.example.com/'],
    ['a path and a CDN host', { ...config, path: 'img', cdnHost: 'https://cdn.example.com' }, 'img/', 'https://cdn.example.com/img/'],
    ['a path, no CDN', { ...config, path: 'img' }, 'img/', `https://${host}/img/`],
  ])('with %s', async (_label, stored, folder, base) => {
    const env = fakeEnv({ imgHost: 'txCOS', txCOSConfig: stored })
    env.routes.push(['myqcloud.com', () => ({ body: '' })])
    const name = `${env.clock}-${NAME}`
    expect(await upload(env)).toBe(`${base}${name}`)
    const req = only(env)
    expect([req.method, req.url]).toEqual(['PUT', `https://${host}/${folder}${name}`])
    const start = Math.floor(env.clock / 1000)
    const keyTime = `${start};${start + 900}`
    const sha1 = createHash('sha1').update(`put\n/${folder}${name}\n\nhost=${host}\n`).digest('hex')
    const signature = hmacOf('sha1', hmacOf('sha1', 'cos-key', keyTime).toString('hex'), `sha1\n${keyTime}\n${sha1}\n`).toString('hex')
    expect(req.headers.authorization).toBe(
      `q-sign-algorithm=sha1&q-ak=AKID&q-sign-time=${keyTime}&q-key-time=${keyTime}&q-header-list=host&q-url-param-list=&q-signature=${signature}`,
    )
  })
})

describe('Qiniu', () => {
  it.each([
    ['no region', '', 'https://upload.qiniup.com/'],
    ['region z2', 'z2', 'https://upload-z2.qiniup.com/'],
  ])('posts token, key and file to the upload host of %s', async (_label, region, endpoint) => {
    const env = fakeEnv({ imgHost: 'qiniu', qiniuConfig: { accessKey: 'AK', secretKey: 'SK', bucket: 'pics', domain: 'https://img.example.com', region, path: 'blog' } })
    env.routes.push(['qiniup.com', (req) => ({ body: { key: (req.body as FormData).get('key'), hash: 'Fh' } })])
    const key = `blog/${env.clock}-${NAME}`
    expect(await upload(env)).toBe(`https://img.example.com/${key}`)
    const req = only(env)
    expect([req.method, req.url]).toEqual(['POST', endpoint])
    const form = req.body as FormData
    expect(form.get('key')).toBe(key)
    expect((form.get('file') as File).name).toBe('shot.png')
    const urlSafe = (b: Buffer) => b.toString('base64').replace(/\+/g, '-').replace(/\//g, '_')
    const policy = urlSafe(Buffer.from(JSON.stringify({ scope: 'pics', deadline: Math.floor(env.clock / 1000) + 3600 })))
    expect(form.get('token')).toBe(`AK:${urlSafe(hmacOf('sha1', 'SK', policy))}:${policy}`)
  })

  it('fails with the service error message', async () => {
    const env = fakeEnv({ imgHost: 'qiniu', qiniuConfig: { accessKey: 'AK', secretKey: 'SK', bucket: 'pics', domain: 'd' } })
    env.routes.push(['qiniup.com', () => ({ status: 401, body: { error: 'bad token' } })])
    await expect(upload(env)).rejects.toThrow(/^bad token$/)
  })
})

describe('S3-compatible hosts', () => {
  it.each([
    ['MinIO over http on a port', { endpoint: '127.0.0.1', port: 9000, useSSL: false }, 'http://127.0.0.1:9000'],
    ['MinIO over https without a port', { endpoint: 'minio.example.com', port: '', useSSL: true }, 'https://minio.example.com'],
  ])('%s: presigned path-style PUT with the content type', async (_label, where, origin) => {
    const env = fakeEnv({ imgHost: 'minio', minioConfig: { ...where, bucket: 'pics', accessKey: 'minio', secretKey: 'minio-secret' } })
    env.routes.push([origin, () => ({ body: '' })])
    const key = `${env.clock}-${NAME}`
    expect(await upload(env)).toBe(`${origin}/pics/${key}`)
    const req = only(env)
    expect(req.method).toBe('PUT')
    expect(req.url.split('?')[0]).toBe(`${origin}/pics/${key}`)
    expect(req.headers['content-type']).toBe('image/png')
    const signed = verifyPresigned(req, 'minio-secret')
    expect(signed).toMatchObject({ region: 'auto', names: ['content-type', 'host'], expires: '300' })
    expect(signed.credential).toMatch(/^minio\/\d{8}\/auto\/s3\/aws4_request$/)
    expect(req.url).not.toContain('minio-secret')
  })

  it('R2 puts under the path in the account endpoint and answers the domain address', async () => {
    const env = fakeEnv({ imgHost: 'r2', r2Config: { accountId: 'abc123', accessKey: 'r2k', secretKey: 'r2s', bucket: 'pics', domain: 'https://img.example.com/', path: 'blog' } })
    env.routes.push(['r2.cloudflarestorage.com', () => ({ body: '' })])
    const key = `blog/${env.clock}-${NAME}`
    expect(await upload(env)).toBe(`https://img.example.com/${key}`)
    const req = only(env)
    expect(req.url.split('?')[0]).toBe(`https://abc123.r2.cloudflarestorage.com/pics/${key}`)
    verifyPresigned(req, 'r2s')
  })

  it.each([
    ['minio', { minioConfig: { endpoint: '127.0.0.1', bucket: 'b', accessKey: 'k', secretKey: '' } }, 'SecretKey 不能为空'],
    ['minio', { minioConfig: { bucket: 'b', accessKey: 'k', secretKey: 's' } }, 'Endpoint 不能为空'],
    ['minio', { minioConfig: { endpoint: 'http://127.0.0.1:9000', bucket: 'b', accessKey: 'k', secretKey: 's' } }, 'Endpoint 格式错误：只填写主机名或 IP，如 minio.example.com'],
    ['r2', { r2Config: { accessKey: 'k', secretKey: 's', bucket: 'b', domain: 'd' } }, 'Account ID 不能为空'],
    ['r2', { r2Config: { accountId: 'evil.example/x?', accessKey: 'k', secretKey: 's', bucket: 'b', domain: 'd' } }, 'Account ID 格式错误'],
    ['aliOSS', { aliOSSConfig: { accessKeyId: 'a', accessKeySecret: 's', bucket: 'b' } }, 'Region 不能为空'],
    ['txCOS', { txCOSConfig: { secretId: 'a', bucket: 'b', region: 'r' } }, 'Secret Key 不能为空'],
    ['qiniu', { qiniuConfig: { accessKey: 'a', secretKey: 's', bucket: 'b' } }, 'Bucket 对应域名不能为空'],
  ])('%s with a missing field fails before any request', async (host, stored, message) => {
    const env = fakeEnv({ imgHost: host, ...stored })
    await expect(upload(env)).rejects.toThrow(message)
    expect(env.requests).toHaveLength(0)
  })

  it('a failed PUT fails the upload with the service message', async () => {
    const env = fakeEnv({ imgHost: 'minio', minioConfig: { endpoint: '127.0.0.1', port: '9000', useSSL: false, bucket: 'b', accessKey: 'k', secretKey: 's' } })
    env.routes.push(['127.0.0.1', () => ({ status: 404, body: '<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message></Error>' })])
    await expect(upload(env)).rejects.toThrow('MinIO 上传失败: HTTP 404 The specified bucket does not exist')
  })
})

describe('Upyun', () => {
  const config = { bucket: 'pics', operator: 'op', password: 'op-password', path: 'blog', domain: 'https://up.example.com' }

  it('puts the bytes at /bucket/key with the signed header and X-Date', async () => {
    const env = fakeEnv({ imgHost: 'upyun', upyunConfig: config })
    env.routes.push(['v0.api.upyun.com', () => ({ body: '' })])
    const key = `blog/${env.clock}-${NAME}`
    expect(await upload(env)).toBe(`https://up.example.com/${key}`)
    const req = only(env)
    expect([req.method, req.url]).toEqual(['PUT', `https://v0.api.upyun.com/pics/${key}`])
    const date = new Date(env.clock).toUTCString()
    const signKey = createHash('md5').update('op-password').digest('hex')
    expect(req.headers).toMatchObject({
      'x-date': date,
      'content-type': 'image/png',
      authorization: `UPYUN op:${hmacOf('sha1', signKey, `PUT&/pics/${key}&${date}`).toString('base64')}`,
    })
  })

  it('a refused upload fails with the response text', async () => {
    const env = fakeEnv({ imgHost: 'upyun', upyunConfig: config })
    env.routes.push(['v0.api.upyun.com', () => ({ status: 401, body: '{"msg":"sign error","code":40100005}' })])
    await expect(upload(env)).rejects.toThrow('上传失败: {"msg":"sign error","code":40100005}')
  })
})

describe('Cloudinary', () => {
  const timestamp = () => String(Math.floor(new Date(2026, 2, 7, 9, 30).getTime() / 1000))

  it.each([
    ['signed with folder and preset', { apiSecret: 'cs', uploadPreset: 'p1', folder: 'blog' }, true],
    ['signed without extras', { apiSecret: 'cs' }, true],
    ['unsigned with a preset', { uploadPreset: 'p1', folder: 'blog' }, false],
  ])('%s', async (_label, extra, signed) => {
    const env = fakeEnv({ imgHost: 'cloudinary', cloudinaryConfig: { cloudName: 'demo', apiKey: '1234', ...extra } })
    env.routes.push(['api.cloudinary.com', () => ({ body: { secure_url: 'https://res.cloudinary.com/demo/image/upload/v1/a.png', url: 'http://x' } })])
    expect(await upload(env)).toBe('https://res.cloudinary.com/demo/image/upload/v1/a.png')
    const req = only(env)
    expect([req.method, req.url]).toEqual(['POST', 'https://api.cloudinary.com/v1_1/demo/image/upload'])
    const form = req.body as FormData
    expect((form.get('file') as File).name).toBe('shot.png')
    expect([form.get('api_key'), form.get('timestamp'), form.get('folder'), form.get('upload_preset')]).toEqual([
      '1234',
      timestamp(),
      'folder' in extra ? extra.folder : null,
      'uploadPreset' in extra ? extra.uploadPreset : null,
    ])
    const pairs = [`timestamp=${timestamp()}`]
    if ('folder' in extra) pairs.push(`folder=${extra.folder}`)
    if ('uploadPreset' in extra) pairs.push(`upload_preset=${extra.uploadPreset}`)
    const expected = signed ? createHash('sha1').update(pairs.sort().join('&') + 'cs').digest('hex') : null
    expect(form.get('signature')).toBe(expected)
    expect([...form.values()]).not.toContain('cs')
  })

  it('with a domain answers the domain followed by path and query', async () => {
    const env = fakeEnv({ imgHost: 'cloudinary', cloudinaryConfig: { cloudName: 'demo', apiKey: '1', uploadPreset: 'p', domain: 'https://img.example.com/' } })
    env.routes.push(['api.cloudinary.com', () => ({ body: { url: 'http://res.cloudinary.com/demo/image/upload/a.png?_a=1' } })])
    expect(await upload(env)).toBe('https://img.example.com/demo/image/upload/a.png?_a=1')
  })

  it.each([
    [{ apiKey: '1', uploadPreset: 'p' }, 200, {}, 'Cloudinary 配置缺少 cloudName / apiKey'],
    [{ cloudName: 'demo', apiKey: '1' }, 200, {}, '未配置 apiSecret 时必须提供 uploadPreset'],
    [{ cloudName: 'demo', apiKey: '1', uploadPreset: 'p' }, 200, { public_id: 'x' }, 'Cloudinary 返回缺少 url 字段'],
    [{ cloudName: 'demo', apiKey: '1', uploadPreset: 'p' }, 400, { error: { message: 'Upload preset not found' } }, 'Cloudinary 上传失败: Upload preset not found'],
  ])('%j fails with its message', async (stored, status, body, message) => {
    const env = fakeEnv({ imgHost: 'cloudinary', cloudinaryConfig: stored })
    env.routes.push(['api.cloudinary.com', () => ({ status, body })])
    await expect(upload(env)).rejects.toThrow(message)
  })
})
