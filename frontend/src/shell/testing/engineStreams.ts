// A model of how the page's engine (WebKitGTK) holds the streams a script builds, for tests in
// Node: the stream object a script sees wraps an inner stream, the engine keeps every source a
// stream was built with, and the controller handed to the source reaches only the inner stream.
// What a source's functions can reach of the stream object therefore stays for good.

import { setFlagsFromString } from 'node:v8'
import { runInNewContext } from 'node:vm'

setFlagsFromString('--expose-gc')
const gc = runInNewContext('gc') as () => void
// Node's own, taken before a test puts the model in its place.
const NodeStream = globalThis.ReadableStream

/** Collects Node's garbage after the current task, so that weak references may clear. */
export async function collectGarbage(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0))
  gc()
}

/** A stream class of the engine's kind; every source it is built with goes into `held`. */
export function engineStreamClass(held: unknown[]) {
  return class EngineStream<T = unknown> {
    readonly inner: ReadableStream<T>
    constructor(source?: UnderlyingDefaultSource<T>) {
      held.push(source)
      const port: { c: ReadableStreamDefaultController<T> | null } = { c: null }
      const handed = {
        enqueue: (chunk: T) => port.c!.enqueue(chunk),
        close: () => port.c!.close(),
        error: (e: unknown) => port.c!.error(e),
        get desiredSize() {
          return port.c!.desiredSize
        },
      } as ReadableStreamDefaultController<T>
      this.inner = new NodeStream<T>({
        start: (c) => ((port.c = c), source?.start?.(handed)),
        pull: source?.pull ? () => source.pull!(handed) : undefined,
        cancel: (reason) => source?.cancel?.(reason),
      })
    }
  }
}
