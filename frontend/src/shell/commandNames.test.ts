// Every command of the core is named where the compiler can check it: through `core`, or
// through a door whose command parameter is typed by the command table. This check reads the
// source tree and fails on a call that hands a command name in untyped (a variable to a door that
// takes any string, a cast on the name) and on a door declared to take any string.

import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'

// The modules that are the doors themselves: they pass on a name their typed callers gave.
const DOORS = new Set(['shell/ipc.ts', 'shell/coreCommands.ts', 'shell/services.ts', 'shell/bootstrap/early.ts', 'services/disk.ts', 'agent/core.ts'])

// Calls that carry a command name as their first argument.
const CALLERS = new Set(['callCore', 'coreInvoke', 'invoke', 'shellInvoke'])
// Of those, the ones that take any string: a name handed to them must be written out.
const STRING_DOORS = new Set(['invoke', 'shellInvoke'])

function isWrittenOut(node: ts.Expression): boolean {
  if (ts.isParenthesizedExpression(node)) return isWrittenOut(node.expression)
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return true
  if (ts.isConditionalExpression(node)) return isWrittenOut(node.whenTrue) && isWrittenOut(node.whenFalse)
  return false
}

function isCast(node: ts.Expression): boolean {
  if (ts.isParenthesizedExpression(node)) return isCast(node.expression)
  return ts.isAsExpression(node) || ts.isTypeAssertionExpression(node)
}

function calleeName(call: ts.CallExpression): { name: string; member: boolean } | null {
  const e = call.expression
  if (ts.isIdentifier(e)) return { name: e.text, member: false }
  if (ts.isPropertyAccessExpression(e)) return { name: e.name.text, member: true }
  return null
}

function scriptsOf(file: string, text: string): string[] {
  if (!file.endsWith('.vue')) return [text]
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]!)
}

/** One line per untyped command name: "<file>:<line>: <why>". */
export function untypedCommands(files: Record<string, string>): string[] {
  const found: string[] = []
  for (const [file, text] of Object.entries(files)) {
    const door = DOORS.has(file)
    for (const script of scriptsOf(file, text)) {
      const source = ts.createSourceFile(file, script, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS)
      const report = (node: ts.Node, why: string) =>
        found.push(`${file}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}: ${why}: ${node.getText().slice(0, 80)}`)
      const visit = (node: ts.Node): void => {
        if (ts.isCallExpression(node)) {
          const callee = calleeName(node)
          const first = node.arguments[0]
          if (callee && first && (CALLERS.has(callee.name) || (callee.member && callee.name === 'invoke'))) {
            if (isCast(first)) report(node, 'a cast on the command name')
            else if (!door && (STRING_DOORS.has(callee.name) && !callee.member) && !isWrittenOut(first)) report(node, 'a command name the compiler cannot check')
          }
        }
        // A door of its own whose `invoke` takes any string lets any name through.
        if (!door && (ts.isMethodSignature(node) || ts.isPropertySignature(node) || ts.isMethodDeclaration(node)) && node.name.getText() === 'invoke') {
          const params = ts.isPropertySignature(node) ? (node.type && ts.isFunctionTypeNode(node.type) ? node.type.parameters : undefined) : node.parameters
          const type = params?.[0]?.type
          if (type && type.kind === ts.SyntaxKind.StringKeyword) report(node, 'a door that takes any command name')
        }
        ts.forEachChild(node, visit)
      }
      visit(source)
    }
  }
  return found
}

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '..')
// Test rigs stand in for the shell and take what their tests send.
const isRig = (path: string) => /\.test\.ts$|(^|\/)test[A-Z]\w*\.ts$|(^|\/)testing\//.test(path)

function sourceTree(dir = SRC, out: Record<string, string> = {}): Record<string, string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    const name = relative(SRC, path).split('\\').join('/')
    if (entry.isDirectory()) sourceTree(path, out)
    else if (/\.(ts|vue)$/.test(entry.name) && !isRig(name)) out[name] = readFileSync(path, 'utf8')
  }
  return out
}

describe('command names of the core', () => {
  it.each<[string, string, string, boolean]>([
    ['editor/a.ts', "await core.workspaceOpen({ root })", 'the typed client', true],
    ['editor/a.ts', "await callCore('workspace_open', { root })", 'a literal name', true],
    ['editor/a.ts', "await invoke(on ? 'plugin:a|enable' : 'plugin:a|disable')", 'literal names either way', true],
    ['editor/a.ts', 'const call = (c: K, a: CoreArgs[K]) => callCore(c, a)', 'a name typed by the table', true],
    ['agent/core.ts', 'const door = { invoke: (cmd: string, args?: object) => shellInvoke(cmd, args) }', 'the door itself', true],
    ['editor/a.vue', "<script setup lang=\"ts\">\nconst x = () => callCore(command as never, args as never)\n</script>", 'a cast in a view', false],
    ['editor/a.ts', 'const x = () => coreInvoke(command as never, {})', 'a cast', false],
    ['editor/a.ts', 'const x = () => callCore(<never>command, {})', 'the older cast', false],
    ['editor/a.ts', 'const door = { invoke: (command, args) => invoke(command, args) }', 'a name passed on to the string door', false],
    ['editor/a.ts', 'interface Door { invoke<T>(command: string, args: object): Promise<T> }', 'a door of any name', false],
    ['editor/a.ts', 'interface Door { invoke: (command: string) => Promise<unknown> }', 'the same as a property', false],
  ])('%s: %s (%s)', (file, text, _why, allowed) => {
    expect(untypedCommands({ [file]: text })).toHaveLength(allowed ? 0 : 1)
  })

  it('are typed in every module of the page', () => {
    const tree = sourceTree()
    expect(Object.keys(tree).length).toBeGreaterThan(100)
    expect(untypedCommands(tree)).toEqual([])
  })
})
