// The tests wait for states, never for fixed times. On two loaded cores a state can take longer
// than Vitest's one-second default to arrive, so a wait gives up after ten seconds unless the test
// sets its own limit.
import { vi } from 'vitest'

const WAIT_LIMIT_MS = 10_000

type WaitOptions = number | { timeout?: number; interval?: number } | undefined

const withLimit = (options: WaitOptions) => (typeof options === 'number' ? options : { timeout: WAIT_LIMIT_MS, ...options })

const waitFor = vi.waitFor.bind(vi)
const waitUntil = vi.waitUntil.bind(vi)
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: WaitOptions) => waitFor(callback, withLimit(options))) as typeof vi.waitFor
vi.waitUntil = ((callback: Parameters<typeof waitUntil>[0], options?: WaitOptions) => waitUntil(callback, withLimit(options))) as typeof vi.waitUntil
