import type { Plugin } from 'vite'
export function withIdleCallbacks(code: string, standIn: string): string
export function idleParsing(options: { standIn: string }): Plugin
