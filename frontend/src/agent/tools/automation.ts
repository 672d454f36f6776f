// Under WebDriver automation only, end-to-end tests start agent runs from the page the way
// the AI page will, answer their confirmations and read their events. A normal window never
// loads this module.

import type { AgentEvent } from '../events'
import { registerBuiltinAiTools } from './builtin'
import { runCreationAgent, type RunInput } from '../loop'

interface AutomatedRun {
  events: unknown[]
  confirmations: Map<string, (approve: boolean) => void>
  done: boolean
  content: string | null
  error: string | null
}

function plain(event: AgentEvent): unknown {
  if (event.type === 'error') return { type: 'error', error: { message: event.error.message } }
  return JSON.parse(JSON.stringify(event))
}

export function createAgentAutomation() {
  const runs = new Map<number, AutomatedRun>()
  let next = 1
  return Object.freeze({
    /** Starts a run; answers its number. */
    start(input: Pick<RunInput, 'model' | 'requestText' | 'sessionId' | 'allowedTools' | 'webSearchEnabled' | 'forcedToolName'>): number {
      const id = next++
      const run: AutomatedRun = { events: [], confirmations: new Map(), done: false, content: null, error: null }
      runs.set(id, run)
      let asked = 0
      registerBuiltinAiTools()
      runCreationAgent(
        {
          ...input,
          confirmToolCall: (tool) =>
            new Promise<boolean>((resolve) => {
              run.confirmations.set(`${tool.name}#${++asked}`, resolve)
            }),
        },
        (event) => run.events.push(plain(event)),
      ).then(
        (r) => {
          run.done = true
          run.content = r.content
        },
        (e: unknown) => {
          run.done = true
          run.error = e instanceof Error ? e.message : String(e)
        },
      )
      return id
    },
    state(id: number) {
      const run = runs.get(id)
      if (!run) return null
      return { events: run.events, confirmations: [...run.confirmations.keys()], done: run.done, content: run.content, error: run.error }
    },
    answer(id: number, confirmation: string, approve: boolean): boolean {
      const resolve = runs.get(id)?.confirmations.get(confirmation)
      if (!resolve) return false
      runs.get(id)!.confirmations.delete(confirmation)
      resolve(approve)
      return true
    },
  })
}

let shared: ReturnType<typeof createAgentAutomation> | undefined

/** The page's one automation handle, so runs started earlier stay reachable. */
export function agentAutomation(): ReturnType<typeof createAgentAutomation> {
  return (shared ??= createAgentAutomation())
}
