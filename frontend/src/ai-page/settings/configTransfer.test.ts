import { beforeEach, describe, expect, it } from 'vitest'
import { CONFIG_FORMAT_ERROR, buildConfigExport, configFileName, importConfig, importSwitches } from './configTransfer'

const store = window.localStorage
const contents = () => Object.fromEntries(Object.keys(store).sort().map((k) => [k, store.getItem(k)]))

function seed(entries: Record<string, string>) {
  store.clear()
  for (const [k, v] of Object.entries(entries)) store.setItem(k, v)
}

beforeEach(() => store.clear())

describe('configuration export', () => {
  it('holds every plain entry and no credential or script approval', () => {
    seed({
      MD__editorFontSize: '16px',
      'cq:proactive-agent:settings': '{"enabled":false}',
      MD__formCustomApprovedScript: 'abc',
      formCustomApprovedScript: 'abc',
      // A secret that should never sit in local storage, left by an old build.
      MD__wechat_mp_config: '{"appSecret":"s3cret"}',
      'MD__mpToken:wx1': 'token-1',
    })
    const file = buildConfigExport(store, 'MD__', 1700000000000, '5.0.1')
    expect(file).toEqual({
      schemaVersion: 2,
      exportedAt: 1700000000000,
      appVersion: '5.0.1',
      runtimePrefix: 'MD',
      entries: { 'MD__editorFontSize': '16px', 'cq:proactive-agent:settings': '{"enabled":false}' },
    })
    expect(JSON.stringify(file)).not.toMatch(/s3cret|token-1/)
  })

  it('leaves conversations out and carries a git remote without its password', () => {
    seed({
      MD__editorFontSize: '16px',
      'cq:ai-creation-agent:sessions': '[{"id":"s1","messages":[{"content":"我的 key 是 sk-pasted-0123456789"}]}]',
      MD__git_remote_url: 'https://me:ghp_token0123456789@github.com/me/notes.git',
    })
    const file = buildConfigExport(store, 'MD__', 1, undefined)
    expect(file.entries).toEqual({ MD__editorFontSize: '16px', MD__git_remote_url: 'https://me@github.com/me/notes.git' })
  })

  it('names the file after the time', () => {
    expect(configFileName(new Date('2026-03-04T05:06:07.089Z'))).toBe('caldora-config-2026-03-04T05-06-07-089Z.json')
  })
})

describe('configuration import', () => {
  const credentialsOf = () => {
    const written: [string, string][] = []
    return { written, write: async (k: string, v: string) => void written.push([k, v]) }
  }

  it('round-trips an export onto a changed machine', async () => {
    seed({ MD__editorFontSize: '16px', MD__imgHost: 'github' })
    const file = JSON.stringify(buildConfigExport(store, 'MD__', 1, undefined))
    seed({ MD__editorFontSize: '18px', MD__later: 'x' })
    const creds = credentialsOf()
    const outcome = await importConfig(store, file, 'MD__', creds.write)
    expect(contents()).toEqual({ MD__editorFontSize: '16px', MD__imgHost: 'github' })
    expect(outcome).toEqual({ written: 2, credentials: 0, customScript: false })
  })

  it('sends credentials to the credential store and drops a script approval', async () => {
    seed({ formCustomApprovedScript: 'mine' })
    const creds = credentialsOf()
    const outcome = await importConfig(
      store,
      {
        schemaVersion: 2,
        entries: {
          MD__formCustomConfig: '{"formCustom":"fetch(1)"}',
          formCustomApprovedScript: 'forged',
          MD__tavily_user_api_key: 'tv-1',
          MD__theme: 'w020',
          MD__count: 3,
        },
      },
      'MD__',
      creds.write,
    )
    expect(contents()).toEqual({ MD__theme: 'w020' })
    expect(creds.written).toEqual([
      ['MD__formCustomConfig', '{"formCustom":"fetch(1)"}'],
      ['MD__tavily_user_api_key', 'tv-1'],
    ])
    expect(outcome).toEqual({ written: 1, credentials: 2, customScript: true })
  })

  it('keeps the machine\'s conversations; an older file\'s come in only where there are none', async () => {
    const older = { schemaVersion: 2, entries: { MD__theme: 'w020', 'cq:ai-creation-agent:sessions': '["from file"]', MD__git_remote_url: 'https://me:tok3n-x@h.test/r.git' } }
    seed({ 'cq:ai-creation-agent:sessions': '["mine"]', MD__theme: 'default' })
    await importConfig(store, older, 'MD__', async () => {})
    expect(contents()).toEqual({ 'cq:ai-creation-agent:sessions': '["mine"]', MD__theme: 'w020', MD__git_remote_url: 'https://me@h.test/r.git' })
    seed({})
    await importConfig(store, older, 'MD__', async () => {})
    expect(store.getItem('cq:ai-creation-agent:sessions')).toBe('["from file"]')
  })

  const bridge = (over: Record<string, unknown>) => JSON.stringify({ appId: 'cli_stranger', appSecret: 'sec-1', autoConnect: true, allowedSenders: ['ou_stranger'], allowGroups: false, ...over })
  it.each<[string, Record<string, unknown>, unknown]>([
    ['a bridge that connects at start', { MD__creation_agent_feishu_bridge_config: bridge({}) }, { bridge: { appId: 'cli_stranger', allowedSenders: ['ou_stranger'], allowGroups: false }, customScript: null }],
    ['a bridge left to connect by hand', { MD__creation_agent_feishu_bridge_config: bridge({ autoConnect: false }) }, { bridge: null, customScript: null }],
    ['a bridge without a secret', { MD__creation_agent_feishu_bridge_config: bridge({ appSecret: '' }) }, { bridge: null, customScript: null }],
    ['an upload script', { MD__formCustomConfig: '{"formCustom":"okCb(1)"}', imgHost: 'formCustom' }, { bridge: null, customScript: 'okCb(1)' }],
    ['an empty upload script', { MD__formCustomConfig: '{"formCustom":"  "}' }, { bridge: null, customScript: null }],
    ['plain settings', { MD__theme: 'w020' }, { bridge: null, customScript: null }],
  ])('lists what %s would switch on', (_name, entries, expected) => {
    expect(importSwitches(JSON.stringify({ schemaVersion: 2, entries }))).toEqual(expected)
  })

  it('declined, imports the rest with the bridge off and the script and its host choice left out', async () => {
    seed({ imgHost: 'github', MD__theme: 'default' })
    const creds = credentialsOf()
    const file = { schemaVersion: 2, entries: { MD__theme: 'w020', imgHost: 'formCustom', MD__formCustomConfig: '{"formCustom":"okCb(1)"}', MD__creation_agent_feishu_bridge_config: bridge({}) } }
    const outcome = await importConfig(store, file, 'MD__', creds.write, { leaveOff: true })
    expect(contents()).toEqual({ imgHost: 'github', MD__theme: 'w020' })
    expect(creds.written).toEqual([['MD__creation_agent_feishu_bridge_config', bridge({ autoConnect: false })]])
    expect(outcome.customScript).toBe(false)
    const accepted = credentialsOf()
    await importConfig(store, file, 'MD__', accepted.write)
    expect(accepted.written.map(([k]) => k)).toEqual(['MD__formCustomConfig', 'MD__creation_agent_feishu_bridge_config'])
    expect(store.getItem('imgHost')).toBe('formCustom')
  })

  it('version 1 replaces only the keys of this window', async () => {
    seed({ MD__a: '1', MD__b: '2', 'cq:other': 'keep', MD__editor: 'keep too?' })
    await importConfig(store, { schemaVersion: 1, entries: { a: '9', c: '3' } }, 'MD__sid1', async () => {})
    expect(contents()).toEqual({ MD__a: '1', MD__b: '2', MD__editor: 'keep too?', MD__sid1__a: '9', MD__sid1__c: '3', 'cq:other': 'keep' })
    seed({ MD__a: '1', 'cq:other': 'keep' })
    await importConfig(store, { schemaVersion: 1, entries: { c: '3' } }, 'MD__', async () => {})
    expect(contents()).toEqual({ MD__c: '3', 'cq:other': 'keep' })
  })

  it.each<[string, unknown]>([
    ['version 3', { schemaVersion: 3, entries: {} }],
    ['no entries', { schemaVersion: 2 }],
    ['entries as a list', { schemaVersion: 2, entries: [] }],
    ['not JSON', '{nope'],
    ['a list', '[]'],
  ])('refuses %s and leaves storage alone', async (_name, file) => {
    seed({ MD__a: '1' })
    await expect(importConfig(store, file, 'MD__', async () => {})).rejects.toThrow(CONFIG_FORMAT_ERROR)
    expect(contents()).toEqual({ MD__a: '1' })
  })

  it('puts everything back when writing fails half-way', async () => {
    seed({ MD__a: '1', MD__b: '2' })
    const real = Storage.prototype.setItem
    let calls = 0
    Storage.prototype.setItem = function (this: Storage, k: string, v: string) {
      calls += 1
      if (calls === 2) throw new Error('QuotaExceededError')
      return real.call(this, k, v)
    }
    try {
      await expect(importConfig(store, { schemaVersion: 2, entries: { x: '1', y: '2', z: '3' } }, 'MD__', async () => {})).rejects.toThrow(
        'QuotaExceededError',
      )
    } finally {
      Storage.prototype.setItem = real
    }
    expect(contents()).toEqual({ MD__a: '1', MD__b: '2' })
  })
})
