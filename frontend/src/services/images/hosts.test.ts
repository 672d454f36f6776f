import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { CHOOSE_HOST_MESSAGE, uploadHost } from './hostChoice'
import { fileUpload, uploadRefusal } from './hosts'
import { fakeEnv, imageFile, installImageService } from './testEnv'

const MiB = 1024 * 1024
const account = { appId: 'wx123', appSecret: 's3cret' }

describe('pre-upload check', () => {
  it.each([
    ['a WebP image', imageFile('a.webp'), {}, '请上传 JPG/PNG/GIF 格式的图片'],
    ['a file without an image name', imageFile('notes.txt'), {}, '请上传 JPG/PNG/GIF 格式的图片'],
    ['exactly 10 MiB, upper-case name', imageFile('A.JPEG', 10 * MiB, 'image/jpeg'), { imgHost: 'github', githubConfig: { repo: 'o/r', accessToken: 't' } }, null],
    ['one byte over 10 MiB', imageFile('a.png', 10 * MiB + 1), {}, '由于公众号限制，图片大小不能超过 10M'],
    ['WeChat host without an account', imageFile('a.gif'), { imgHost: 'mp' }, '请先在「设置 -> 公众号配置」中填写 AppID 与 AppSecret'],
    ['WeChat host with a blank secret', imageFile('a.gif'), { imgHost: 'mp', wechat_mp_config: { appId: 'wx1', appSecret: '  ' } }, '请先在「设置 -> 公众号配置」中填写 AppID 与 AppSecret'],
    ['WeChat host with a broken record', imageFile('a.gif'), { imgHost: 'mp', wechat_mp_config: '{oops' }, '公众号配置解析失败，请重新保存 AppID/AppSecret'],
    ['WeChat host with an account', imageFile('a.gif'), { imgHost: 'mp', wechat_mp_config: account }, null],
    ['WeChat host with only the older record', imageFile('a.gif'), { imgHost: 'mp', mpConfig: { appID: 'wx1', appsecret: 's' } }, null],
    ['GitHub host without settings', imageFile('a.png'), { imgHost: 'github' }, '请先配置 GitHub 图床参数'],
    ['MinIO host without settings, named by its label', imageFile('a.png'), { imgHost: 'minio' }, '请先配置 MinIO 图床参数'],
    ['a host of an imported choice, named by its label', imageFile('a.png'), { imgHost: 'upyun' }, '请先配置 又拍云 图床参数'],
    ['GitHub host with settings', imageFile('a.png'), { imgHost: 'github', githubConfig: { repo: 'o/r', accessToken: 't' } }, null],
  ])('%s', async (_label, file, settings, expected) => {
    expect(await uploadRefusal(fakeEnv(settings), file)).toBe(expected)
  })

  it('stores the built-in host when none is chosen yet and the installation names its service', async () => {
    const undo = installImageService('https://img-service.test')
    try {
      const env = fakeEnv()
      expect(await uploadRefusal(env, imageFile('a.png'))).toBeNull()
      expect(env.store.get('imgHost')).toBe('default')
    } finally {
      undo()
    }
  })
})

describe('host choice', () => {
  const wechat = { wechat_mp_config: account }
  // [label, stored settings, installation's built-in service, host used (null: ask), stored choice after]
  it.each([
    ['nothing chosen, no account, no service', {}, '', null, undefined],
    ['built-in chosen, no account, no service', { imgHost: 'default' }, '', null, 'default'],
    ['nothing chosen, an account', wechat, '', 'mp', 'mp'],
    ['built-in chosen, an account', { imgHost: 'default', ...wechat }, 'https://img-service.test', 'mp', 'mp'],
    ['nothing chosen, an account in the older record', { mpConfig: { appID: 'wx1', appsecret: 's' } }, '', 'mp', 'mp'],
    ['nothing chosen, a broken account record', { wechat_mp_config: '{oops' }, '', null, undefined],
    ['nothing chosen, the service named', {}, 'https://img-service.test', 'default', 'default'],
    ['the service named as something else than a web address', {}, 'file:///tmp/x', null, undefined],
    ['GitHub chosen, an account', { imgHost: 'github', ...wechat }, '', 'github', 'github'],
  ])('%s', async (_label, settings, service, host, after) => {
    const undo = installImageService(service)
    try {
      const env = fakeEnv(settings)
      expect(await uploadHost(env)).toBe(host)
      expect(env.store.get('imgHost')).toBe(after)
    } finally {
      undo()
    }
  })

  it('with no usable host, the check and the upload refuse, send nothing and open the settings to choose one', async () => {
    const env = fakeEnv()
    const opened: string[] = []
    env.openHostSettings = () => opened.push('image-host')
    expect(await uploadRefusal(env, imageFile('a.png'))).toBe(CHOOSE_HOST_MESSAGE)
    await expect(fileUpload(env, 'AAAA', imageFile('a.png'))).rejects.toThrow(CHOOSE_HOST_MESSAGE)
    expect(opened).toEqual(['image-host', 'image-host'])
    expect(env.requests).toHaveLength(0)
  })
})

describe('built-in host', () => {
  let undo: () => void
  beforeEach(() => {
    undo = installImageService('https://img-service.test/')
  })
  afterEach(() => undo())

  it('posts the image with its name and the client info, and answers the address', async () => {
    const env = fakeEnv()
    env.routes.push(['/api/caldora/upload/image', () => ({ body: { code: 200, data: { url: 'https://img.example/a.png' } } })])
    expect(await fileUpload(env, 'AAAA', imageFile('shot.png'))).toBe('https://img.example/a.png')
    expect(env.store.get('imgHost')).toBe('default')
    const [req] = env.requests
    expect(req!.method).toBe('POST')
    expect(req!.url).toBe('https://img-service.test/api/caldora/upload/image')
    const form = req!.body as FormData
    expect((form.get('file') as File).name).toBe('shot.png')
    expect(form.get('clientInfo')).toBe('Caldora Web')
  })

  it.each([
    [500, 'quota exceeded', 'quota exceeded'],
    [502, '', 'Caldora 内置图床上传失败: HTTP 502'],
    [200, '<html>', 'Caldora 内置图床上传失败：返回数据格式错误'],
    [200, { code: 413, message: '图片过大' }, '图片过大'],
    [200, { code: 500 }, 'Caldora 内置图床上传失败'],
    [200, { code: 200, data: {} }, 'Caldora 内置图床上传失败：返回缺少图片地址'],
  ])('status %i with %j fails clearly', async (status, body, message) => {
    const env = fakeEnv({ imgHost: 'default' })
    env.routes.push(['/api/caldora/upload/image', () => ({ status, body })])
    await expect(fileUpload(env, 'AAAA', imageFile('a.png'))).rejects.toThrow(message)
  })
})

describe('Git hosts', () => {
  it.each(['owner/pics', 'https://github.com/owner/pics', 'http://github.com/owner/pics'])(
    'GitHub repository %s puts the image under a dated folder of owner/pics',
    async (repo) => {
      const env = fakeEnv({ imgHost: 'github', githubConfig: { repo, branch: '', accessToken: 'ghp_x' } })
      env.routes.push(['api.github.com', () => ({ status: 201, body: { content: { download_url: 'https://raw.example/x.png' } } })])
      expect(await fileUpload(env, 'QUJD', imageFile('shot.PNG'))).toBe('https://raw.example/x.png')
      const [req] = env.requests
      expect(req!.method).toBe('PUT')
      expect(req!.url).toBe(`https://api.github.com/repos/owner/pics/contents/2026/03/07/${env.clock}-123e4567-e89b-42d3-a456-426614174000.PNG`)
      expect(req!.headers.authorization).toBe('token ghp_x')
      expect(JSON.parse(req!.body as string)).toEqual({ content: 'QUJD', branch: 'master', message: 'Upload by caldora://app/index.html' })
    },
  )

  it('GitHub errors carry the service message', async () => {
    const env = fakeEnv({ imgHost: 'github', githubConfig: { repo: 'o/r', accessToken: 'bad' } })
    env.routes.push(['api.github.com', () => ({ status: 401, body: { message: 'Bad credentials' } })])
    await expect(fileUpload(env, 'QUJD', imageFile('a.png'))).rejects.toThrow('GitHub 图床上传失败: Bad credentials')
  })

  it('Gitee posts the token in the body and answers the encoded address', async () => {
    const env = fakeEnv({ imgHost: 'gitee', giteeConfig: { repo: 'https://gitee.com/me/img', branch: 'main', accessToken: 'tok' } })
    env.routes.push(['gitee.com/api/v5', () => ({ status: 201, body: { content: { download_url: 'https://gitee.com/me/img/raw/main/a b.png' } } })])
    expect(await fileUpload(env, 'QUJD', imageFile('a.png'))).toBe('https://gitee.com/me/img/raw/main/a%20b.png')
    const [req] = env.requests
    expect(req!.method).toBe('POST')
    expect(req!.url).toMatch(/^https:\/\/gitee\.com\/api\/v5\/repos\/me\/img\/contents\/2026\/03\/07\/\d+-[0-9a-f-]{36}\.png$/)
    expect(JSON.parse(req!.body as string)).toMatchObject({ content: 'QUJD', branch: 'main', access_token: 'tok' })
  })
})

describe('dispatcher', () => {
  it.each([
    ['someday', '未知图床类型: someday'],
    ['telegram', '不支持 Telegram 图床：其图片地址包含机器人 Token，会随文章公开，请改用其他图床'],
  ])('host %s fails without uploading', async (host, message) => {
    const env = fakeEnv({ imgHost: host, [`${host}Config`]: {} })
    await expect(fileUpload(env, 'QUJD', imageFile('a.png'))).rejects.toThrow(message)
    expect(env.requests).toHaveLength(0)
  })
})
