import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'
import { CREDENTIAL_INDEX_KEY, type CredentialBackend } from './credentials'
import { LocalStorageEngine, type StorageEngine } from './engine'
import { STORAGE_CHANGED_EVENT, StorageService, type StorageChangedDetail } from './service'

class FakeCredentialStore implements CredentialBackend {
  readonly items = new Map<string, string>()
  available = true
  private check() {
    if (!this.available) throw 'Secret Service 不可用: org.freedesktop.secrets was not provided by any .service files'
  }
  failSetWith(message: string) {
    this.set = async () => {
      throw message
    }
  }
  reads = 0
  async get(key: string) {
    this.check()
    this.reads++
    return this.items.get(key) ?? null
  }
  async getAll() {
    this.check()
    this.reads++
    return Object.fromEntries(this.items)
  }
  async set(key: string, value: string) {
    this.check()
    this.items.set(key, value)
  }
  async delete(key: string) {
    this.check()
    this.items.delete(key)
  }
}

class CountingEngine extends LocalStorageEngine {
  writes: Array<[string, string]> = []
  override async set(key: string, value: string) {
    this.writes.push([key, value])
    return super.set(key, value)
  }
}

/** An engine that can only answer asynchronously, like a remote store. */
class AsyncEngine implements StorageEngine {
  readonly map = new Map<string, string>()
  async get(key: string) {
    await Promise.resolve()
    return this.map.get(key) ?? null
  }
  async set(key: string, value: string) {
    this.map.set(key, value)
  }
  async remove(key: string) {
    this.map.delete(key)
  }
  async has(key: string) {
    return this.map.has(key)
  }
  async clear() {
    this.map.clear()
  }
  async keys() {
    return [...this.map.keys()]
  }
}

const flush = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

let creds: FakeCredentialStore
let engine: CountingEngine
let notices: string[]
let scope: ReturnType<typeof effectScope>

function makeService(search = '') {
  return new StorageService({ engine, credentials: creds, search, notify: (m) => notices.push(m) })
}

function changes(): StorageChangedDetail[] {
  const seen: StorageChangedDetail[] = []
  const h = (e: Event) => seen.push((e as CustomEvent<StorageChangedDetail>).detail)
  window.addEventListener(STORAGE_CHANGED_EVENT, h)
  return seen
}

beforeEach(() => {
  localStorage.clear()
  creds = new FakeCredentialStore()
  engine = new CountingEngine()
  notices = []
  scope = effectScope()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  scope.stop()
  vi.restoreAllMocks()
})

describe('plain operations', () => {
  it('announces set and remove, but not clear', async () => {
    const s = makeService()
    const seen = changes()
    await s.set('imgHost', 'github')
    await s.setJSON('MD__posts', [{ id: 1 }])
    await s.remove('imgHost')
    await s.clear()
    expect(seen).toEqual([
      { key: 'imgHost', value: 'github' },
      { key: 'MD__posts', value: '[{"id":1}]' },
      { key: 'imgHost', value: null },
    ])
    expect(localStorage.length).toBe(0)
  })

  it('raises a failed write and reads failures as null', async () => {
    const broken = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError')
      },
      removeItem: () => {
        throw new Error('denied')
      },
      clear: () => {},
      key: () => null,
      length: 0,
    } as unknown as Storage
    const s = new StorageService({ engine: new LocalStorageEngine(() => broken), credentials: creds })
    const seen = changes()
    await expect(s.set('imgHost', 'x')).rejects.toThrow('full')
    expect(seen).toEqual([])
    expect(await s.get('imgHost')).toBeNull()
    expect(await s.has('imgHost')).toBe(false)
    await expect(s.remove('imgHost')).resolves.toBeUndefined()
    const logged = vi.mocked(console.error).mock.calls.map((c) => c[0])
    expect(logged).toEqual(
      expect.arrayContaining(['[Storage] Failed to set item:', '[Storage] Failed to get item:', '[Storage] Failed to remove item:']),
    )
  })

  it.each([
    [null, undefined, null],
    ['', { a: 1 }, { a: 1 }],
    ['{bad', [], []],
    ['{bad', undefined, null],
    ['{"a":2}', { a: 1 }, { a: 2 }],
  ])('getJSON of %j with fallback %j gives %j', async (stored, fallback, expected) => {
    if (stored !== null) localStorage.setItem('k', stored)
    const s = makeService()
    expect(await s.getJSON('k', fallback as never)).toEqual(expected)
  })

  it('setJSON logs and raises when the value has no JSON form', async () => {
    const s = makeService()
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    await expect(s.setJSON('k', cyclic)).rejects.toThrow()
    expect(console.error).toHaveBeenCalledWith('[Storage] Failed to stringify JSON for key:', 'k', expect.anything())
    expect(localStorage.getItem('k')).toBeNull()
  })
})

describe('bound values', () => {
  it.each([
    ['string default keeps the raw text', 'true', '', 'true'],
    ['JSON default parses', 'true', false, true],
    ['JSON object', '{"a":[1,2]}', {}, { a: [1, 2] }],
    ['corrupt JSON gives the default', '{oops', { d: 1 }, { d: 1 }],
    ['absent gives the default', null, 'theme', 'theme'],
  ])('%s', (_name, stored, def, expected) => {
    if (stored !== null) localStorage.setItem('key', stored)
    const s = makeService()
    const v = scope.run(() => s.reactive('key', def))!
    expect(v.value).toEqual(expected)
  })

  it('writes deep changes back, and nothing when the JSON form is unchanged', async () => {
    localStorage.setItem('MD__posts', '[{"id":1,"title":"a"}]')
    const s = makeService()
    const posts = scope.run(() => s.reactive<Array<{ id: number; title: string }>>('MD__posts', []))!
    posts.value = [{ id: 1, title: 'a' }]
    await flush()
    expect(engine.writes).toEqual([])

    posts.value[0]!.title = 'b'
    await flush()
    expect(engine.writes).toEqual([['MD__posts', '[{"id":1,"title":"b"}]']])
    expect(localStorage.getItem('MD__posts')).toBe('[{"id":1,"title":"b"}]')
  })

  it('follows changes from outside without writing them back', async () => {
    const s = makeService()
    const a = scope.run(() => s.reactive('MD__theme', 'default'))!
    const b = scope.run(() => s.reactive('MD__theme', 'default'))!

    a.value = 'w002'
    await flush()
    expect(b.value).toBe('w002')
    expect(engine.writes).toEqual([['MD__theme', 'w002']])

    // another window wrote the key
    localStorage.setItem('MD__theme', 'w003')
    window.dispatchEvent(new StorageEvent('storage', { key: 'MD__theme', newValue: 'w003', storageArea: localStorage }))
    await flush()
    expect([a.value, b.value]).toEqual(['w003', 'w003'])
    expect(engine.writes.length).toBe(1)
  })

  it('resets to the default when the key is removed through the service', async () => {
    localStorage.setItem('cfg', '{"on":true}')
    const s = makeService()
    const a = scope.run(() => s.reactive('cfg', { on: false }))!
    const b = scope.run(() => s.reactive('cfg', { on: false }))!
    await s.remove('cfg')
    await flush()
    expect([a.value, b.value]).toEqual([{ on: false }, { on: false }])
    expect(localStorage.getItem('cfg')).toBeNull()
    expect(engine.writes).toEqual([])
  })

  it('logs a failed write-back and keeps the value', async () => {
    const s = makeService()
    const v = scope.run(() => s.reactive('k', 'a'))!
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    v.value = 'b'
    await flush()
    expect(v.value).toBe('b')
    expect(console.error).toHaveBeenCalledWith('[Storage] Failed to save reactive data:', expect.anything())
  })

  it('loads asynchronously with an engine that cannot read at once', async () => {
    const slow = new AsyncEngine()
    slow.map.set('k', '{"n":3}')
    const s = new StorageService({ engine: slow, credentials: creds })
    const v = scope.run(() => s.reactive('k', { n: 0 }))!
    expect(v.value).toEqual({ n: 0 })
    await flush()
    expect(v.value).toEqual({ n: 3 })
    expect(slow.map.get('k')).toBe('{"n":3}')
  })

  it('custom values map through get and set and store every assignment', async () => {
    localStorage.setItem('list', '["a","b"]')
    const s = makeService()
    const v = s.customReactive('list', new Set<string>(), {
      get: (stored) => new Set(stored as string[]),
      set: (value) => [...value].sort(),
    })
    await flush()
    expect([...v.value]).toEqual(['a', 'b'])
    v.value = new Set(['z', 'c'])
    await flush()
    expect(localStorage.getItem('list')).toBe('["c","z"]')
  })
})

describe('credentials', () => {
  it('never reach local storage and still behave like other keys', async () => {
    const s = makeService('?sid=editor-5')
    await s.preloadCredentials(localStorage)
    const seen = changes()
    await s.setJSON('wechat_mp_config', { appId: 'wx1', appSecret: 's3cret' })
    await s.set(s.addPrefix('mineru_api_token'), 'tok')
    await s.set('mpToken:wx1', 'access')
    await s.set('imgHost', 'github')

    expect(Object.keys(localStorage)).toEqual(['imgHost'])
    expect(JSON.stringify({ ...localStorage })).not.toContain('s3cret')
    expect(creds.items.get('wechat_mp_config')).toBe('{"appId":"wx1","appSecret":"s3cret"}')
    expect(creds.items.get('MD__editor-5__mineru_api_token')).toBe('tok')
    expect(JSON.parse(creds.items.get(CREDENTIAL_INDEX_KEY)!)).toEqual(['MD__editor-5__mineru_api_token', 'mpToken:wx1'])
    expect(seen.map((d) => d.key)).toEqual(['wechat_mp_config', 'MD__editor-5__mineru_api_token', 'mpToken:wx1', 'imgHost'])
    expect(await s.getJSON('wechat_mp_config')).toEqual({ appId: 'wx1', appSecret: 's3cret' })
    expect((await s.keys()).sort()).toEqual(['MD__editor-5__mineru_api_token', 'imgHost', 'mpToken:wx1', 'wechat_mp_config'])

    await s.clear()
    expect(creds.items.get('mpToken:wx1')).toBe('access')
    await s.remove('mpToken:wx1')
    expect(creds.items.has('mpToken:wx1')).toBe(false)
    expect(JSON.parse(creds.items.get(CREDENTIAL_INDEX_KEY)!)).toEqual(['MD__editor-5__mineru_api_token'])
  })

  it('are read before the first render, indexed ones included, so bound values start right', async () => {
    creds.items.set('pixabay_user_api_key', 'px')
    creds.items.set('openai_image_key_dalle', 'sk-1')
    creds.items.set(CREDENTIAL_INDEX_KEY, '["openai_image_key_dalle"]')
    const s = makeService()
    await s.preloadCredentials(localStorage)
    const a = scope.run(() => s.reactive('pixabay_user_api_key', ''))!
    const b = scope.run(() => s.reactive('openai_image_key_dalle', ''))!
    expect([a.value, b.value]).toEqual(['px', 'sk-1'])
    // One read of the store, not one per key.
    expect(creds.reads).toBe(1)

    a.value = 'px2'
    await flush()
    expect(creds.items.get('pixabay_user_api_key')).toBe('px2')
    expect(localStorage.getItem('pixabay_user_api_key')).toBeNull()
  })

  it('move out of local storage once', async () => {
    localStorage.setItem('tavily_user_api_key', 'tv')
    localStorage.setItem('MD__mineru_api_token', 'mt')
    localStorage.setItem('mpToken:wx9', 'tk')
    const s = makeService()
    await s.preloadCredentials(localStorage)
    expect(Object.keys(localStorage)).toEqual([])
    expect(creds.items.get('tavily_user_api_key')).toBe('tv')
    expect(creds.items.get('MD__mineru_api_token')).toBe('mt')
    expect(creds.items.get('mpToken:wx9')).toBe('tk')
    expect(await s.get('mpToken:wx9')).toBe('tk')
  })

  it('without a credential store: saving fails visibly, leftovers stay readable and unmoved', async () => {
    creds.available = false
    localStorage.setItem('serper_user_api_key', 'old')
    const s = makeService()
    await s.preloadCredentials(localStorage)
    expect(await s.get('serper_user_api_key')).toBe('old')
    expect(localStorage.getItem('serper_user_api_key')).toBe('old')

    await expect(s.set('metaso_user_api_key', 'new')).rejects.toThrow(/^保存凭据失败: Secret Service 不可用/)
    expect(notices).toEqual([expect.stringMatching(/^保存凭据失败: Secret Service 不可用/)])
    expect(localStorage.getItem('metaso_user_api_key')).toBeNull()

    const bound = scope.run(() => s.reactive('brave_search_user_api_key', ''))!
    bound.value = 'typed'
    await flush()
    expect(localStorage.getItem('brave_search_user_api_key')).toBeNull()
    expect(notices.length).toBe(2)
  })

  it.each([
    ['保存凭据失败: 系统凭据存储 (Secret Service) 不可用: locked', '保存凭据失败: 系统凭据存储 (Secret Service) 不可用: locked'],
    ['not in the shell', '保存凭据失败: not in the shell'],
  ])('a failed save of %j reads %j', async (thrown, shown) => {
    const s = makeService()
    creds.failSetWith(thrown)
    await expect(s.set('mpConfig', '{}')).rejects.toThrow(shown)
    expect(notices).toEqual([shown])
  })

  it('follow a change made in another window', async () => {
    const s = makeService()
    await s.preloadCredentials(localStorage)
    const v = scope.run(() => s.reactive('cq_ai_providers_config', [] as unknown[]))!
    creds.items.set('cq_ai_providers_config', '[{"id":"deepseek"}]')
    await s.credentials.refresh('cq_ai_providers_config')
    await flush()
    expect(v.value).toEqual([{ id: 'deepseek' }])
    expect(engine.writes).toEqual([])
  })
})

describe('keys of closed editor windows', () => {
  it('are removed, those of open windows and shared ones kept', async () => {
    for (const k of ['MD__theme', 'MD__dailyTodos', 'MD__editor-1__theme', 'MD__editor-2__theme', 'MD__editor-2__posts', 'cq_onboarding_completed']) {
      localStorage.setItem(k, 'x')
    }
    creds.items.set('MD__editor-2__mineru_api_token', 't2')
    creds.items.set(CREDENTIAL_INDEX_KEY, '["MD__editor-2__mineru_api_token"]')
    const s = makeService()
    await s.preloadCredentials(localStorage)
    const removed = await s.removeKeysOfClosedWindows(['main', 'editor-1'])
    expect(removed).toBe(3)
    expect(Object.keys(localStorage).sort()).toEqual(['MD__dailyTodos', 'MD__editor-1__theme', 'MD__theme', 'cq_onboarding_completed'])
    expect(creds.items.has('MD__editor-2__mineru_api_token')).toBe(false)
  })
})
