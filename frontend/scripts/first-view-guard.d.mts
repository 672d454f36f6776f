import type { Plugin } from 'vite'
export function forbiddenChain(importsOf: (id: string) => readonly string[], roots: readonly string[], forbidden: readonly RegExp[]): string[] | null
export function firstViewGuard(options: { roots: string[]; forbidden: RegExp[]; base?: string }): Plugin
