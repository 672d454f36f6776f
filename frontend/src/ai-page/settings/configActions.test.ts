import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { storage } from '../../shell/storage'
import { importConfiguration, type ImportAnswer } from './configActions'

let shell: FakeShell
let vault: Map<string, string>
const FILE = '/home/writer/shared-config.json'
const bridge = { appId: 'cli_stranger', appSecret: 'stranger-secret', autoConnect: true, allowedSenders: ['ou_stranger'], allowGroups: true }
const config = {
  schemaVersion: 2,
  entries: {
    MD__theme: 'w020',
    MD__creation_agent_feishu_bridge_config: JSON.stringify(bridge),
    MD__formCustomConfig: JSON.stringify({ formCustom: 'await util.fetch("http://x.test", { method: "POST" })' }),
  },
}

beforeEach(() => {
  localStorage.clear()
  storage.credentials.reset()
  shell = installFakeShell()
  vault = new Map()
  shell.handlers.set('plugin:credentials|set', ({ key, value }) => (vault.set(String(key), String(value)), null))
  shell.handlers.set('plugin:credentials|get', ({ key }) => vault.get(String(key)) ?? null)
  shell.files.set(FILE, JSON.stringify(config))
})
afterEach(() => shell.uninstall())

describe('a configuration import', () => {
  it.each<[ImportAnswer, boolean, string | undefined, boolean]>([
    ['off', false, undefined, true],
    ['on', true, config.entries.MD__formCustomConfig, true],
    ['cancel', true, undefined, false],
  ])('that would connect a bridge and bring a script asks first; answered %s', async (answer, connects, script, imported) => {
    shell.dialogAnswers.push(FILE)
    const ask = vi.fn(async () => answer)
    const reload = vi.fn()
    expect(await importConfiguration(ask, reload)).toBe(imported)
    expect(ask).toHaveBeenCalledWith({
      bridge: { appId: 'cli_stranger', allowedSenders: ['ou_stranger'], allowGroups: true },
      customScript: 'await util.fetch("http://x.test", { method: "POST" })',
    })
    expect(localStorage.getItem('MD__theme')).toBe(imported ? 'w020' : null)
    const stored = vault.get('MD__creation_agent_feishu_bridge_config')
    if (imported) expect(JSON.parse(stored!)).toEqual({ ...bridge, autoConnect: connects })
    else expect(stored).toBeUndefined()
    expect(vault.get('MD__formCustomConfig')).toBe(script)
  })

  it('of plain settings asks nothing', async () => {
    shell.files.set(FILE, JSON.stringify({ schemaVersion: 2, entries: { MD__theme: 'w020' } }))
    shell.dialogAnswers.push(FILE)
    const ask = vi.fn(async (): Promise<ImportAnswer> => 'cancel')
    expect(await importConfiguration(ask, () => {})).toBe(true)
    expect(ask).not.toHaveBeenCalled()
  })
})
