import { describe, expect, it } from 'vitest'
import { getMpToken, mpFileUpload, normalizeProxyOrigin, readMpCredentials, secureWechatUrl } from './mp'
import { fakeEnv, imageFile } from './testEnv'

const KB = 1024

describe('access token', () => {
  it('reuses a cached token until the instant it expires', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'fresh')
    env.store.set('mpToken:wx1', JSON.stringify({ access_token: 'cached', expires_in: 7200, expire: env.clock + 1 }))
    expect(await getMpToken(env, 'wx1', 's', '')).toBe('cached')
    expect(env.commands).toHaveLength(0)

    env.store.set('mpToken:wx1', JSON.stringify({ access_token: 'cached', expires_in: 7200, expire: env.clock }))
    expect(await getMpToken(env, 'wx1', 's', '')).toBe('fresh')
    expect(JSON.parse(env.store.get('mpToken:wx1')!)).toEqual({ access_token: 'fresh', expires_in: 7200, expire: env.clock + 7_200_000 })
  })

  it('sends and caches under the AppID without zero-width characters and blanks', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'tok')
    await getMpToken(env, ' wx\u200B12 ', '\uFEFFsecret ', '')
    expect(env.commands[0]!.args).toEqual({ appId: 'wx12', appSecret: 'secret' })
    expect(env.store.has('mpToken:wx12')).toBe(true)
  })

  it('without a proxy a failed command reports the direct mode only and sends nothing else', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => {
      throw '通过微信直连请求 access_token 失败：timeout'
    })
    await expect(getMpToken(env, 'wx1', 's', '')).rejects.toThrow('获取 access_token 失败（直连模式）：通过微信直连请求 access_token 失败：timeout')
    expect(env.requests).toHaveLength(0)
  })

  it('falls back to the proxy and caches its answer with its own lifetime', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => {
      throw 'down'
    })
    env.routes.push(['/cgi-bin/stable_token', () => ({ body: { access_token: 'via-proxy', expires_in: 600 } })])
    expect(await getMpToken(env, 'wx1', 's', 'https://proxy.test/')).toBe('via-proxy')
    expect(env.requests[0]!.url).toBe('https://proxy.test/cgi-bin/stable_token')
    expect(JSON.parse(env.requests[0]!.body as string)).toEqual({ grant_type: 'client_credential', appid: 'wx1', secret: 's' })
    expect(JSON.parse(env.store.get('mpToken:wx1')!).expire).toBe(env.clock + 600_000)
  })

  it.each([
    [{ errcode: 40164, errmsg: 'invalid ip' }, '获取 access_token 失败（直连模式）：down；代理回退失败：代理响应异常：{"errcode":40164,"errmsg":"invalid ip"}'],
  ])('a proxy answer without a token fails with both causes', async (body, message) => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => {
      throw 'down'
    })
    env.routes.push(['/cgi-bin/stable_token', () => ({ body })])
    await expect(getMpToken(env, 'wx1', 's', 'https://proxy.test')).rejects.toThrow(message)
  })
})

describe('account settings', () => {
  it.each([
    ['https://proxy.test/', 'https://proxy.test'],
    ['  https://proxy.test//  ', 'https://proxy.test'],
    ['HTTPS://WWW.Caldora.app/', ''],
    ['http://caldora.app', ''],
    ['https://caldora.app.evil.test', 'https://caldora.app.evil.test'],
  ])('proxy origin %j becomes %j', (given, expected) => {
    expect(normalizeProxyOrigin(given)).toBe(expected)
  })

  it('falls back to the older record, ignoring records that do not parse', async () => {
    const env = fakeEnv({ wechat_mp_config: '{broken', mpConfig: { appID: 'wxOld', appsecret: 'old', proxyOrigin: 'https://p.test/', saveToMaterial: true } })
    expect(await readMpCredentials(env)).toEqual({ appId: 'wxOld', appSecret: 'old', proxyOrigin: 'https://p.test', saveToMaterial: true })
    expect(await readMpCredentials(fakeEnv({ mpConfig: '[' }))).toBeNull()
  })
})

function mpEnv(settings: Record<string, unknown> = {}) {
  const env = fakeEnv({ imgHost: 'mp', wechat_mp_config: { appId: 'wx1', appSecret: 's' }, ...settings })
  env.onInvoke.set('mp_get_access_token', () => 'TOKEN')
  return env
}

describe('WeChat upload', () => {
  it('uploads through the core and returns the address with https', async () => {
    const env = mpEnv({ mp_upload_config: { saveToMaterial: true } })
    env.onInvoke.set('mp_upload_image', () => 'http://mmbiz.qpic.cn/mmbiz_png/abc/0?wx_fmt=png')
    expect(await mpFileUpload(env, imageFile('a.png', 3))).toBe('https://mmbiz.qpic.cn/mmbiz_png/abc/0?wx_fmt=png')
    const upload = env.commands.find((c) => c.cmd === 'mp_upload_image')!
    expect(upload.args).toEqual({ accessToken: 'TOKEN', fileBytes: [7, 7, 7], fileName: 'a.png', mimeType: 'image/png', saveToMaterial: true })
  })

  it.each([
    ['a 900 KB PNG', imageFile('a.png', 900 * KB), '/cgi-bin/media/uploadimg?access_token=TOKEN'],
    ['a 1.2 MB PNG', imageFile('a.png', 1229 * KB), '/cgi-bin/material/add_material?access_token=TOKEN&type=image'],
    ['a small GIF', imageFile('a.gif', 10, 'image/gif'), '/cgi-bin/material/add_material?access_token=TOKEN&type=image'],
  ])('on failure %s goes through the built-in relay', async (_label, file, path) => {
    const env = mpEnv()
    env.onInvoke.set('mp_upload_image', () => {
      throw '上传请求失败: refused'
    })
    env.routes.push(['/cgi-bin/', () => ({ body: { url: 'http://mmbiz.qpic.cn/x' } })])
    expect(await mpFileUpload(env, file)).toBe('https://mmbiz.qpic.cn/x')
    expect(env.requests[0]!.url).toBe(`https://caldora.app${path}`)
    expect(((env.requests[0]!.body as FormData).get('media') as File).name).toBe(file.name)
  })

  it('reports both failures when the proxy fails too', async () => {
    const env = mpEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's', proxyOrigin: 'https://proxy.test' } })
    env.onInvoke.set('mp_upload_image', () => '')
    env.routes.push(['proxy.test/cgi-bin/media/uploadimg', () => ({ body: { errcode: 40005, errmsg: 'invalid file type' } })])
    await expect(mpFileUpload(env, imageFile('a.png'))).rejects.toThrow(
      '上传图片失败（直连模式）：上传失败，未返回URL；代理回退失败：上传失败，未获取到URL：invalid file type',
    )
  })

  it('outside the shell goes straight to the proxy, which must be a web address', async () => {
    const env = mpEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's', proxyOrigin: 'proxy.test' } })
    env.shell = false
    await expect(mpFileUpload(env, imageFile('a.png'))).rejects.toThrow('代理域名格式错误：必须以 http:// 或 https:// 开头')
    expect(env.commands.map((c) => c.cmd)).toEqual(['mp_get_access_token'])
  })

  it.each([
    ['no account', () => fakeEnv({ imgHost: 'mp' }), '请先配置公众号 AppID/AppSecret'],
    ['an empty token', () => {
      const env = fakeEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's' } })
      env.onInvoke.set('mp_get_access_token', () => '')
      return env
    }, '获取 access_token 失败'],
  ])('fails with %s', async (_label, makeEnv, message) => {
    const env = makeEnv()
    await expect(mpFileUpload(env, imageFile('a.png'))).rejects.toThrow(message)
    expect(env.commands.some((c) => c.cmd === 'mp_upload_image')).toBe(false)
  })

  it.each([
    ['http://mmbiz.qpic.cn/a', 'https://mmbiz.qpic.cn/a'],
    ['http://example.com/a', 'http://example.com/a'],
    ['http://not a url', 'https://not a url'],
  ])('address %s is returned as %s', (given, expected) => {
    expect(secureWechatUrl(given)).toBe(expected)
  })
})
