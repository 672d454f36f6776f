import { createHash, createHmac } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { cloudinarySignature, cosAuthorization, md5, ossAuthorization, presignV4, qiniuUploadToken, toHex, upyunAuthorization } from './signing'

const sha1Hex = (s: string) => createHash('sha1').update(s).digest('hex')
const hmacOf = (algo: string, key: string | Buffer, data: string) => createHmac(algo, key).update(data).digest()

describe('MD5', () => {
  it.each(['', 'a', 'abc', 'message digest', '密码 password', 'x'.repeat(55), 'y'.repeat(56), 'z'.repeat(64), 'q'.repeat(1000)])(
    'of %j matches node',
    (input) => {
      expect(toHex(md5(input))).toBe(createHash('md5').update(input).digest('hex'))
    },
  )
})

describe('S3 SigV4 presign', () => {
  const example = {
    method: 'GET',
    origin: 'https://examplebucket.s3.amazonaws.com',
    path: '/test.txt',
    region: 'us-east-1',
    accessKeyId: 'AKIAIOSFODNN7EXAMPLE',
    secretAccessKey: 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY',
    date: new Date(Date.UTC(2013, 4, 24)),
    expiresSeconds: 86400,
  }

  it('reproduces the published example of a presigned GET', async () => {
    expect(await presignV4(example)).toBe(
      'https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256' +
        '&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request' +
        '&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host' +
        '&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404',
    )
  })

  it('signs a PUT with its content type and a port in the host, step by step', async () => {
    const input = {
      method: 'PUT',
      origin: 'http://127.0.0.1:9000',
      path: '/pics/1700000000000-id.png',
      region: 'auto',
      accessKeyId: 'minio',
      secretAccessKey: 'minio-secret',
      date: new Date(Date.UTC(2026, 2, 7, 1, 2, 3)),
      expiresSeconds: 300,
      headers: { 'Content-Type': 'image/png' },
    }
    const scope = '20260307/auto/s3/aws4_request'
    const query =
      'X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=minio%2F20260307%2Fauto%2Fs3%2Faws4_request' +
      '&X-Amz-Date=20260307T010203Z&X-Amz-Expires=300&X-Amz-SignedHeaders=content-type%3Bhost'
    const canonical = ['PUT', input.path, query, 'content-type:image/png\nhost:127.0.0.1:9000\n', 'content-type;host', 'UNSIGNED-PAYLOAD'].join('\n')
    const toSign = ['AWS4-HMAC-SHA256', '20260307T010203Z', scope, createHash('sha256').update(canonical).digest('hex')].join('\n')
    let key = hmacOf('sha256', 'AWS4minio-secret', '20260307')
    for (const part of ['auto', 's3', 'aws4_request']) key = hmacOf('sha256', key, part)
    const signature = hmacOf('sha256', key, toSign).toString('hex')
    expect(await presignV4(input)).toBe(`http://127.0.0.1:9000${input.path}?${query}&X-Amz-Signature=${signature}`)
  })
})

describe('Aliyun OSS', () => {
  it('signs verb, type, date, the x-oss- headers and the resource with HMAC-SHA1', async () => {
    const date = 'Sat, 07 Mar 2026 01:30:00 GMT'
    const toSign = `PUT\n\nimage/png\n${date}\nx-oss-date:${date}\nx-oss-meta-a:1\n/pics/img/a.png`
    const expected = `OSS LTAI5t:${hmacOf('sha1', 'oss-secret', toSign).toString('base64')}`
    expect(
      await ossAuthorization({
        method: 'put',
        contentType: 'image/png',
        date,
        ossHeaders: { 'X-Oss-Meta-A': ' 1 ', 'x-oss-date': date, 'Cache-Control': 'no' },
        bucket: 'pics',
        key: 'img/a.png',
        accessKeyId: 'LTAI5t',
        accessKeySecret: 'oss-secret',
      }),
    ).toBe(expected)
  })
})

describe('Tencent COS', () => {
  it('builds the q-sign chain over the method, path and host', async () => {
    const keyTime = '1772847000;1772847900'
    const host = 'pics-1250000000.cos.ap-shanghai.myqcloud.com'
    const httpString = `put\n/img/a.png\n\nhost=${host}\n`
    const signKey = hmacOf('sha1', 'cos-key', keyTime).toString('hex')
    const signature = hmacOf('sha1', signKey, `sha1\n${keyTime}\n${sha1Hex(httpString)}\n`).toString('hex')
    expect(
      await cosAuthorization({ method: 'PUT', pathname: '/img/a.png', headers: { Host: host }, secretId: 'AKID', secretKey: 'cos-key', start: 1772847000, end: 1772847900 }),
    ).toBe(
      `q-sign-algorithm=sha1&q-ak=AKID&q-sign-time=${keyTime}&q-key-time=${keyTime}&q-header-list=host&q-url-param-list=&q-signature=${signature}`,
    )
  })
})

describe('Qiniu upload token', () => {
  it.each([
    ['a plain bucket', 'pics'],
    ['a bucket whose policy encodes with "-" and "_"', 'ü?>~~'],
  ])('for %s is key, URL-safe HMAC-SHA1 of the encoded policy, policy', async (_label, bucket) => {
    const urlSafe = (b: Buffer) => b.toString('base64').replace(/\+/g, '-').replace(/\//g, '_')
    const policy = urlSafe(Buffer.from(JSON.stringify({ scope: bucket, deadline: 1772850600 }), 'utf8'))
    const token = await qiniuUploadToken('AK', 'SK', bucket, 1772850600)
    expect(token).toBe(`AK:${urlSafe(hmacOf('sha1', 'SK', policy))}:${policy}`)
    expect(token).not.toMatch(/[+/]/)
  })
})

describe('Upyun', () => {
  it('keys HMAC-SHA1 of "METHOD&URI&DATE" with the hex MD5 of the password', async () => {
    const date = 'Sat, 07 Mar 2026 01:30:00 GMT'
    const key = createHash('md5').update('op-password').digest('hex')
    const signature = hmacOf('sha1', key, `PUT&/bucket/img/a.png&${date}`).toString('base64')
    expect(await upyunAuthorization('op', 'op-password', 'PUT', '/bucket/img/a.png', date)).toBe(`UPYUN op:${signature}`)
  })
})

describe('Cloudinary', () => {
  it.each([
    [{ timestamp: '1772847000' }, 'timestamp=1772847000'],
    [{ timestamp: '1772847000', upload_preset: 'p1', folder: 'blog' }, 'folder=blog&timestamp=1772847000&upload_preset=p1'],
  ])('signs %j as the sorted pairs followed by the secret', async (params, joined) => {
    expect(await cloudinarySignature(params, 'cl-secret')).toBe(sha1Hex(`${joined}cl-secret`))
  })
})
