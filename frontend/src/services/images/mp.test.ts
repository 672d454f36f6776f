import { describe, expect, it } from 'vitest'
import { mpFileUpload, readMpCredentials, secureWechatUrl } from './mp'
import { fakeEnv, imageFile } from './testEnv'

const KB = 1024

describe('account credentials', () => {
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
  ])('on failure %s goes through the account\'s proxy', async (_label, file, path) => {
    const env = mpEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's', proxyOrigin: 'https://proxy.test/' } })
    env.onInvoke.set('mp_upload_image', () => {
      throw '上传请求失败: refused'
    })
    env.routes.push(['/cgi-bin/', () => ({ body: { url: 'http://mmbiz.qpic.cn/x' } })])
    expect(await mpFileUpload(env, file)).toBe('https://mmbiz.qpic.cn/x')
    expect(env.requests[0]!.url).toBe(`https://proxy.test${path}`)
    expect(((env.requests[0]!.body as FormData).get('media') as File).name).toBe(file.name)
  })

  it('without a proxy of the account a failed upload goes nowhere else', async () => {
    const env = mpEnv()
    env.onInvoke.set('mp_upload_image', () => {
      throw '上传请求失败: refused'
    })
    await expect(mpFileUpload(env, imageFile('a.png'))).rejects.toThrow(/^上传请求失败: refused$/)
    expect(env.requests).toHaveLength(0)
  })

  it('uploads again once with a fresh token when the cached one is refused', async () => {
    const env = mpEnv()
    const tokens = ['OLD', 'NEW']
    env.onInvoke.set('mp_get_access_token', () => tokens.shift())
    env.onInvoke.set('mp_upload_image', (args) => {
      if (args.accessToken === 'OLD') throw '微信API错误: {"errcode":40001,"errmsg":"invalid credential"}'
      return 'https://mmbiz.qpic.cn/new'
    })
    expect(await mpFileUpload(env, imageFile('a.png'))).toBe('https://mmbiz.qpic.cn/new')
    expect(env.commands.map((c) => `${c.cmd}:${String(c.args.accessToken ?? '')}`)).toEqual([
      'mp_get_access_token:',
      'mp_upload_image:OLD',
      'mp_get_access_token:',
      'mp_upload_image:NEW',
    ])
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
