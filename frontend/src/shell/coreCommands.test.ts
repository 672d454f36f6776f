import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { generate, OUTPUT_PATH, parseTable, TABLE_PATH } from '../../scripts/core-commands.mjs'
import { installFakeShell } from './testShell'
import { core } from './coreCommands'

const table = readFileSync(TABLE_PATH, 'utf8')

function files(dir: string, pattern: RegExp, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) files(path, pattern, out)
    else if (pattern.test(entry.name)) out.push(path)
  }
  return out
}

describe('the typed client of the core', () => {
  it('is generated from the current command table', () => {
    // On failure: run `node scripts/core-commands.mjs` and type the answers of new commands.
    expect(readFileSync(OUTPUT_PATH, 'utf8')).toBe(generate(table))
  })

  it('reads every row of the table with its arguments', () => {
    const rows = parseTable(table)
    expect(rows.length).toBe(table.match(/^\s*\{ "\w+", \{/gm)?.length)
    expect(rows.find((r) => r.name === 'workspace_save_artifact')?.args.map((a) => `${a.key}:${a.type}${a.optional ? '?' : ''}`)).toEqual([
      'title:String', 'content:String', 'version:U32', 'displayName:String?', 'diskName:String?',
    ])
  })

  it.each([
    ['a row it cannot read', '    { "x_y", { {"a", ArgType::String} }, CommandMode::Sync InjectNone },'],
    ['an unknown argument type', '    { "x_y", { {"a", ArgType::Float} }, CommandMode::Sync, InjectNone },'],
    ['an argument it cannot read', '    { "x_y", { {"a", ArgType::String, maybe} }, CommandMode::Sync, InjectNone },'],
  ])('refuses a table with %s rather than leave a command out', (_what, row) => {
    expect(() => parseTable(`rows = {\n${row}\n    };`)).toThrow(/command table/)
  })

  it('sends the name and the arguments the core expects', async () => {
    const shell = installFakeShell()
    try {
      shell.handlers.set('fs_move_entry_to_dir', () => '/b/a.md')
      shell.handlers.set('workspace_list_files', () => [])
      expect(await core.fsMoveEntryToDir({ src: '/a.md', destDir: '/b', isDirectory: false })).toBe('/b/a.md')
      await core.workspaceListFiles()
      expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
        ['fs_move_entry_to_dir', { src: '/a.md', destDir: '/b', isDirectory: false }],
        ['workspace_list_files', {}],
      ])
    } finally {
      shell.uninstall()
    }
  })
})

describe('calls of the shell services', () => {
  it('name only services the shell has', () => {
    const root = join(dirname(fileURLToPath(import.meta.url)), '../../..')
    const native = files(join(root, 'src/shell'), /\.cpp$/).map((f) => readFileSync(f, 'utf8')).join('\n')
    const used = new Set<string>()
    for (const file of files(join(root, 'frontend/src'), /^(?!.*\.test\.ts$).*\.(ts|vue)$/)) {
      for (const m of readFileSync(file, 'utf8').matchAll(/['"`](plugin:[\w-]+\|[\w-]+)['"`]/g)) used.add(m[1]!)
    }
    expect(used.size).toBeGreaterThan(10)
    expect([...used].filter((name) => !native.includes(`"${name}"`))).toEqual([])
  })
})
