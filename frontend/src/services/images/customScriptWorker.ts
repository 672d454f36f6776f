// The custom upload script's worker: a place of its own, outside the application's page, with no
// access to the page, its storage or the core's commands. It gets the script and one image, and
// answers the script's outcome once.

import { runUploadScript, type ScriptInput } from './customScriptRuntime'

const scope = self as unknown as { onmessage: ((e: MessageEvent<ScriptInput>) => void) | null; postMessage(message: unknown): void }

scope.onmessage = (event) => {
  scope.onmessage = null
  void runUploadScript(event.data, {
    fetch: (input, init) => fetch(input, init),
    now: () => Date.now(),
    uuid: () => crypto.randomUUID(),
  }).then((outcome) => scope.postMessage(outcome))
}
