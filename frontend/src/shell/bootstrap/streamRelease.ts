// The page's engine (WebKitGTK) keeps the inner part of every stream a script builds alive from the
// page itself for as long as the stream object lives, and the inner part holds the source the
// stream was built with. A source whose functions can reach the stream object (as most do: the
// library that reads the model's replies builds its streams that way) therefore keeps itself, the
// stream and all its functions reach alive for good, however the stream ends. Streams built in the
// page get a stand-in source instead, which lets go of the real one once the stream has closed,
// failed or been cancelled: what it reached can then be freed.

type Source = UnderlyingDefaultSource<unknown> & { type?: undefined } & Record<string, unknown>
type Controller = ReadableStreamDefaultController<unknown>

const INSTALLED = Symbol.for('caldora.streamRelease')

/** A stand-in for `source` that forwards to it until the stream it feeds is over. */
export function releasingSource(source: Source): Source {
  let real: Source | null = source
  const over = () => {
    real = null
  }
  // What the real source is handed: the stream's controller, except that closing or failing the
  // stream also lets go of the source.
  let handed: Controller | null = null
  const controllerOf = (c: Controller): Controller => {
    if (handed) return handed
    handed = {
      get desiredSize() {
        return c.desiredSize
      },
      enqueue: (chunk?: unknown) => c.enqueue(chunk),
      close: () => {
        c.close()
        over()
      },
      error: (reason?: unknown) => {
        c.error(reason)
        over()
      },
    }
    return handed
  }
  const stand: Source = {
    start: (c: Controller) => real?.start?.call(real, controllerOf(c)),
    cancel: (reason?: unknown) => {
      const r = real
      over()
      return r?.cancel?.call(r, reason)
    },
  }
  if (typeof source.pull === 'function') stand.pull = (c: Controller) => real?.pull?.call(real, controllerOf(c))
  return stand
}

/**
 * Makes `new ReadableStream(source)` in this window build its streams over a releasing stand-in.
 * Byte streams (type "bytes") and streams without a source are built as they were.
 */
export function installStreamRelease(win: { ReadableStream?: typeof ReadableStream } & Record<symbol, unknown>): void {
  const Native = win.ReadableStream
  if (typeof Native !== 'function' || win[INSTALLED]) return
  win[INSTALLED] = true
  const Releasing: typeof ReadableStream = function ReadableStream(this: unknown, ...args: unknown[]): object {
    if (!new.target) throw new TypeError("Constructor ReadableStream requires 'new'")
    const source = args[0] as Source | undefined
    if (source && typeof source === 'object' && source.type === undefined) args[0] = releasingSource(source)
    return Reflect.construct(Native, args, (new.target as unknown) === Releasing ? Native : new.target) as object
  } as unknown as typeof ReadableStream
  // The same prototype and statics: `instanceof`, `ReadableStream.from` and subclasses keep working.
  Object.defineProperty(Releasing, 'prototype', { value: Native.prototype })
  Object.setPrototypeOf(Releasing, Native)
  win.ReadableStream = Releasing
}
