// @vitest-environment node
/// <reference types="node" />
// The agent engine looks only down: the shell, services, typesetting and the editor's stores;
// its tool families (agent/tools) sit above it and the AI page above those.
import fs from 'node:fs'
import path from 'node:path'
import { expect, it } from 'vitest'

const root = path.resolve(__dirname)

function sources(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name)
    if (e.isDirectory()) return sources(p)
    return /\.(ts|vue)$/.test(e.name) && !/\.test\.ts$/.test(e.name) ? [p] : []
  })
}

function imports(file: string): string[] {
  const text = fs.readFileSync(file, 'utf8')
  return [...text.matchAll(/(?:from|import)\s*\(?\s*['"](\.[^'"]+)['"]/g)].map((m) => path.resolve(path.dirname(file), m[1]!))
}

it('imports only from its own layer or below', () => {
  const src = path.resolve(root, '..')
  const allowed = (target: string, fromTools: boolean) => {
    const rel = path.relative(src, target)
    if (rel.startsWith('agent/tools')) return fromTools
    if (rel.startsWith('agent')) return true
    return ['shell', 'services', 'typesetting', 'editor/stores'].some((layer) => rel === layer || rel.startsWith(`${layer}/`))
  }
  const wrong: string[] = []
  for (const file of sources(root)) {
    const fromTools = path.relative(root, file).startsWith('tools')
    for (const target of imports(file)) if (!allowed(target, fromTools)) wrong.push(`${path.relative(src, file)} -> ${path.relative(src, target)}`)
  }
  expect(wrong).toEqual([])
})
