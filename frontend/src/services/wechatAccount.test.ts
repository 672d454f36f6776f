import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { fakeEnv } from './images/testEnv'
import {
  TOKEN_SAFETY_MARGIN_MS,
  accountCardError,
  accountTypeLabel,
  getMpToken,
  getWechatMpConfig,
  maskAppId,
  maskPrincipalName,
  normalizeProxyOrigin,
  normalizeWechatMpConfig,
  saveWechatMpConfig,
  testWechatMpConfig,
  tokenCacheKey,
  wechatErrorCode,
  withMpToken,
} from './wechatAccount'

const stored = (env: ReturnType<typeof fakeEnv>, key: string) => JSON.parse(env.store.get(key) ?? 'null') as unknown
const tagOf = (secret: string) => createHash('sha256').update(secret).digest('hex').slice(0, 16)

describe('normalisation and masks', () => {
  it.each([
    ['https://proxy.test/', 'https://proxy.test'],
    ['  https://proxy.test//  ', 'https://proxy.test'],
    ['HTTPS://WWW.Caldora.app/', ''],
    ['http://caldora.app', ''],
    ['https://caldora.app.evil.test', 'https://caldora.app.evil.test'],
    ['https://caldora.app:8443', 'https://caldora.app:8443'],
    ['https://caldora.app/wx', 'https://caldora.app/wx'],
  ])('proxy origin %j becomes %j', (given, expected) => {
    expect(normalizeProxyOrigin(given)).toBe(expected)
  })

  it('removes zero-width characters and blanks from the credentials and trims the author', () => {
    expect(normalizeWechatMpConfig({ appId: ' wx\u200B12\u2060 ', appSecret: '\uFEFFs\u200Dx ', author: ' 林 ', proxyOrigin: 7 })).toEqual({
      appId: 'wx12',
      appSecret: 'sx',
      author: '林',
      proxyOrigin: '',
    })
  })

  it.each([
    ['', ''],
    ['wx12', 'wx***'],
    ['wx123456', 'wx***'],
    ['wx1234567890abcd', 'wx12***abcd'],
  ])('AppID %j masks to %j', (appId, masked) => {
    expect(maskAppId(appId)).toBe(masked)
  })

  it.each([
    ['', '', '-'],
    ['甲', '*', '*'],
    ['甲乙', '甲*', '甲*'],
    ['深圳科技', '深**技', '深**技'],
    ['一二三四五六七八', '一******八', '一******八'],
    ['一二三四五六七八九十', '一******...十', '一******…十'],
    ['𠮷野家𠮷', '𠮷**𠮷', '𠮷**𠮷'],
  ])('principal name %j masks to %j in the result and %j in the cards', (name, result, card) => {
    expect(maskPrincipalName(name, 'result')).toBe(result)
    expect(maskPrincipalName(name, 'card')).toBe(card)
  })

  it.each([
    [1, '订阅号', '订阅号'],
    [2, '服务号', '服务号'],
    [3, '小程序', '小程序'],
    [0, '未知', '-'],
    ['2', '未知', '-'],
  ])('account type %j is %j / %j', (type, result, card) => {
    expect(accountTypeLabel(type, 'result')).toBe(result)
    expect(accountTypeLabel(type, 'card')).toBe(card)
  })

  it.each([
    ['微信API错误: {"errcode" :  40164,"errmsg":"invalid ip"}', 40164, '公众号信息获取失败：当前出口 IP 未在公众号 IP 白名单（40164）'],
    ['微信API错误: {"errcode":40013}', 40013, '微信API错误: {"errcode":40013}'],
    ['errcode 40164', null, 'errcode 40164'],
    ['', null, '公众号信息获取失败'],
  ])('message %j has the code %j and shows %j on a card', (message, code, shown) => {
    expect(wechatErrorCode(message)).toBe(code)
    expect(accountCardError(message)).toBe(shown)
  })
})

describe('older records', () => {
  it.each([
    [
      'the image-host record',
      { mpConfig: { appID: 'wxOld', appsecret: 'old', proxyOrigin: 'https://p.test/' }, wechat_mp_config: { author: '林' } },
      { appId: 'wxOld', appSecret: 'old', proxyOrigin: 'https://p.test', author: '林' },
    ],
    [
      'the draft settings record',
      { wechat_push_config: { appId: 'wxPush', appSecret: 'push', proxyOrigin: 'https://www.caldora.app', draft: { digest: 'd' } } },
      { appId: 'wxPush', appSecret: 'push', proxyOrigin: '', author: '' },
    ],
    [
      'the image-host record before the draft settings',
      { mpConfig: { appID: 'wxOld', appsecret: 'old' }, wechat_push_config: { appId: 'wxPush', appSecret: 'push' } },
      { appId: 'wxOld', appSecret: 'old', proxyOrigin: '', author: '' },
    ],
    [
      'nothing when the current record is complete',
      { wechat_mp_config: { appId: 'wxNew', appSecret: 'new' }, mpConfig: { appID: 'wxOld', appsecret: 'old' } },
      { appId: 'wxNew', appSecret: 'new', proxyOrigin: '', author: '' },
    ],
    ['nothing from records that do not parse', { wechat_mp_config: '{', mpConfig: '[1]', wechat_push_config: 'x' }, { appId: '', appSecret: '', proxyOrigin: '', author: '' }],
  ])('carries over %s', async (_label, records, expected) => {
    const env = fakeEnv(records)
    expect(await getWechatMpConfig(env)).toEqual(expected)
  })

  it('leaves no secret in the draft settings record once carried over', async () => {
    const env = fakeEnv({ wechat_push_config: { appId: 'wxPush', appSecret: 'push', proxyOrigin: '', draft: { digest: 'd' } } })
    await getWechatMpConfig(env)
    expect(stored(env, 'wechat_push_config')).toEqual({ draft: { digest: 'd' } })
    expect(stored(env, 'wechat_mp_config')).toMatchObject({ appId: 'wxPush', appSecret: 'push' })
  })
})

describe('saving and testing the account', () => {
  it('stores given fields over the stored ones and makes a complete account the image host', async () => {
    const env = fakeEnv({ wechat_mp_config: { appId: 'wx1', author: '林' }, imgHost: 'github' })
    expect(await saveWechatMpConfig({ proxyOrigin: 'https://p.test/' }, env)).toMatchObject({ appId: 'wx1', author: '林', proxyOrigin: 'https://p.test' })
    expect(env.store.get('imgHost')).toBe('github')
    await saveWechatMpConfig({ appSecret: ' s\u200B ' }, env)
    expect(stored(env, 'wechat_mp_config')).toEqual({ appId: 'wx1', appSecret: 's', proxyOrigin: 'https://p.test', author: '林' })
    expect(env.store.get('imgHost')).toBe('mp')
  })

  it('reports the account with masks and never the secret or the token', async () => {
    const env = fakeEnv({ wechat_mp_config: { appId: 'wxstored', appSecret: 'stored-secret' } })
    env.onInvoke.set('mp_get_access_token', () => 'TOKEN-9')
    env.onInvoke.set('mp_get_account_basic_info', () => ({
      nickname: '林间',
      account_type: 2,
      wx_verify_info: { qualification_verify: true },
      principal_name: '某某科技有限公司北京分公司',
      signature_info: { signature: ' 写字的地方 ' },
    }))
    const result = await testWechatMpConfig({ appId: 'wx1234567890abcd', proxyOrigin: 'https://p.test/' }, env)
    expect(result).toEqual({
      ok: true,
      appIdMasked: 'wx12***abcd',
      proxyOrigin: 'https://p.test',
      author: '',
      account: { nickname: '林间', accountType: '服务号', isVerified: true, principalNameMasked: '某******...司', signature: '写字的地方' },
    })
    expect(JSON.stringify(result)).not.toMatch(/stored-secret|TOKEN-9/)
    expect(env.commands).toEqual([
      { cmd: 'mp_get_access_token', args: { appId: 'wx1234567890abcd', appSecret: 'stored-secret', proxyOrigin: 'https://p.test' } },
      { cmd: 'mp_get_account_basic_info', args: { accessToken: 'TOKEN-9', proxyOrigin: 'https://p.test' } },
    ])
    expect(stored(env, 'wechat_mp_config')).toEqual({ appId: 'wxstored', appSecret: 'stored-secret' })
  })

  it.each([
    ['no secret', {}, null, { error: '请提供公众号 AppID 和 AppSecret', errcode: null }, 0],
    ['a refused token', { appSecret: 's' }, '微信API错误: {"errcode": 40125,"errmsg":"invalid appsecret"}', { errcode: 40125 }, 1],
    ['a failure without a code', { appSecret: 's' }, '通过微信直连请求 access_token 失败：timeout', { errcode: null }, 1],
  ])('fails with %s', async (_label, given, failure, expected, calls) => {
    const env = fakeEnv({ wechat_mp_config: { appId: 'wx1' } })
    env.onInvoke.set('mp_get_access_token', () => {
      throw failure
    })
    const result = await testWechatMpConfig(given, env)
    expect(result).toMatchObject({ ok: false, appIdMasked: 'wx***', ...expected })
    if (failure) expect(result.error).toBe(failure)
    expect(env.commands).toHaveLength(calls)
  })
})

describe('cached access token', () => {
  it('keys the cache by the cleaned AppID and a hash of the secret', async () => {
    expect(await tokenCacheKey('wx1', 'secret')).toBe(`mpToken:wx1:${tagOf('secret')}`)
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'tok')
    await getMpToken(' wx\u200B12 ', '\uFEFFsecret ', '', env)
    expect(env.commands[0]!.args).toEqual({ appId: 'wx12', appSecret: 'secret' })
    expect(stored(env, `mpToken:wx12:${tagOf('secret')}`)).toEqual({ access_token: 'tok', expires_in: 7200, expire: env.clock + 7_200_000 })
  })

  it.each([
    ['more than the margin left', TOKEN_SAFETY_MARGIN_MS + 1, 'cached'],
    ['exactly the margin left', TOKEN_SAFETY_MARGIN_MS, 'fresh'],
    ['already expired', -1, 'fresh'],
  ])('a cached token with %s gives %s', async (_label, left, expected) => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'fresh')
    env.store.set(await tokenCacheKey('wx1', 's'), JSON.stringify({ access_token: 'cached', expires_in: 7200, expire: env.clock + left }))
    expect(await getMpToken('wx1', 's', '', env)).toBe(expected)
    expect(env.commands).toHaveLength(expected === 'cached' ? 0 : 1)
  })

  it('a changed secret does not reuse the token of the old one', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'fresh')
    env.store.set(await tokenCacheKey('wx1', 'old'), JSON.stringify({ access_token: 'cached', expires_in: 7200, expire: env.clock + 7_200_000 }))
    expect(await getMpToken('wx1', 'new', '', env)).toBe('fresh')
  })

  it('without a proxy a failed command reports the direct mode only and sends nothing else', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => {
      throw '通过微信直连请求 access_token 失败：timeout'
    })
    await expect(getMpToken('wx1', 's', '', env)).rejects.toThrow('获取 access_token 失败（直连模式）：通过微信直连请求 access_token 失败：timeout')
    expect(env.requests).toHaveLength(0)
  })

  it('falls back to the proxy and caches its answer with its own lifetime', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => {
      throw 'down'
    })
    env.routes.push(['/cgi-bin/stable_token', () => ({ body: { access_token: 'via-proxy', expires_in: 600 } })])
    expect(await getMpToken('wx1', 's', 'https://proxy.test/', env)).toBe('via-proxy')
    expect(env.requests[0]!.url).toBe('https://proxy.test/cgi-bin/stable_token')
    expect(JSON.parse(env.requests[0]!.body as string)).toEqual({ grant_type: 'client_credential', appid: 'wx1', secret: 's' })
    expect(stored(env, await tokenCacheKey('wx1', 's'))).toMatchObject({ access_token: 'via-proxy', expire: env.clock + 600_000 })
  })

  it.each([
    [{ status: 200, body: { errcode: 40164, errmsg: 'invalid ip' } }, '代理响应异常：{"errcode":40164,"errmsg":"invalid ip"}'],
    [{ status: 502, body: 'bad gateway' }, 'HTTP 502: bad gateway'],
  ])('a proxy answer without a token fails with both causes', async (answer, second) => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => {
      throw { message: 'down' }
    })
    env.routes.push(['/cgi-bin/stable_token', () => answer])
    await expect(getMpToken('wx1', 's', 'https://proxy.test', env)).rejects.toThrow(`获取 access_token 失败（直连模式）：down；代理回退失败：${second}`)
  })

  it('an empty token from the core is an empty result and is not cached', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => '')
    expect(await getMpToken('wx1', 's', '', env)).toBe('')
    expect(env.store.size).toBe(0)
  })

  it.each([
    ['an invalid token', 40001, ['cached', 'fresh'], 'ok:fresh'],
    ['an expired token', 42001, ['cached', 'fresh'], 'ok:fresh'],
    ['another error', 45009, ['cached'], 'rejected'],
  ])('a call that meets %s runs again with a fresh token at most once', async (_label, code, tokens, outcome) => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'fresh')
    env.store.set(await tokenCacheKey('wx1', 's'), JSON.stringify({ access_token: 'cached', expires_in: 7200, expire: env.clock + 7_200_000 }))
    const used: string[] = []
    const call = async (token: string) => {
      used.push(token)
      if (token === 'cached') throw new Error(`微信API错误: {"errcode":${code},"errmsg":"x"}`)
      return `ok:${token}`
    }
    const result = await withMpToken({ appId: 'wx1', appSecret: 's', proxyOrigin: '' }, call, env).catch(() => 'rejected')
    expect(result).toBe(outcome)
    expect(used).toEqual(tokens)
  })

  it('a fresh token that is refused as well is not tried a third time', async () => {
    const env = fakeEnv()
    env.onInvoke.set('mp_get_access_token', () => 'fresh')
    let calls = 0
    const call = async () => {
      calls += 1
      throw new Error('微信API错误: {"errcode":40001}')
    }
    await expect(withMpToken({ appId: 'wx1', appSecret: 's', proxyOrigin: '' }, call, env)).rejects.toThrow('40001')
    expect(calls).toBe(2)
  })
})
