// A service handed to another area at start while its code loads later: each of its methods loads
// the real service on its first call and forwards to it. The area finds the service at once (a
// palette entry used right after the start works), and the page does not load its code on the
// thread the writer's first keys wait for.

/** `load` run once, on the first call, and shared by the calls after; after a failure, again. */
export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null
  return () =>
    (loading ??= load().catch((error: unknown) => {
      loading = null
      throw error
    }))
}

/**
 * An object with the given methods of the service `load` resolves to. The service is loaded once,
 * on the first call; a failed load fails that call and the next call tries again.
 */
export function lazyService<T extends object, K extends keyof T & string>(load: () => Promise<T>, methods: readonly K[]): Pick<T, K> {
  const service = loadOnce(load)
  const standIn = {} as Record<string, (...args: unknown[]) => Promise<unknown>>
  for (const name of methods) {
    standIn[name] = async (...args: unknown[]) => {
      const real = await service()
      return (real[name] as (...a: unknown[]) => unknown).apply(real, args)
    }
  }
  return standIn as unknown as Pick<T, K>
}
