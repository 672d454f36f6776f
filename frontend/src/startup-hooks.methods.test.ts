// The stand-ins the editor is handed at start offer every public method of the agent's text
// services: a method added there and missing here would be unreachable from the editor.

import { expect, it } from 'vitest'
import { AIProcessor, StreamingTextService } from './agent/editorAi'
import { TEXT_PROCESSOR_METHODS, TEXT_STREAMER_METHODS } from './startup-hooks'

const own = (cls: { prototype: object }, internal: string[]) =>
  Object.getOwnPropertyNames(cls.prototype)
    .filter((name) => name !== 'constructor' && !internal.includes(name))
    .sort()

it.each([
  ['text processor', AIProcessor, ['prompts', 'convert', 'searchForExplanation'], TEXT_PROCESSOR_METHODS],
  ['streaming text service', StreamingTextService, [], TEXT_STREAMER_METHODS],
])('the %s stand-in has its public methods', (_name, cls, internal, methods) => {
  expect([...methods].sort()).toEqual(own(cls, internal))
})
