import type { Plugin } from 'vite'
export function withGrowingReuse(code: string): string
export function markdownReuse(): Plugin
