// The agent's memory as the rest of the page uses it.

export * from './commands'
export * from './operations'
export * from './settings'
export * from './turnService'
export * from './backup'
export { memoryCut } from './text'
export type { MemoryModelCall } from './model'
