import { afterEach, describe, expect, it } from 'vitest'
import { setSecretSource } from '../shell/secretText'
import { toError } from './errors'

afterEach(() => setSecretSource(() => []))

describe('toError', () => {
  it('hides a configured key that the model service quoted, through the wrappers', () => {
    setSecretSource(() => [JSON.stringify({ providers: [{ apiKey: 'zk9-custom-key-4455667788' }] })])
    const cause = new Error('Incorrect API key provided: zk9-custom-key-4455667788. You can find your API key at …')
    const wrapped = Object.assign(new Error('Failed after 3 attempts'), { name: 'AI_RetryError', lastError: cause })
    expect(toError(wrapped).message).toBe('Incorrect API key provided: …****. You can find your API key at …')
    expect(toError('401 sk-abcdefghijklmnop9137').message).toBe('401 sk-…****')
  })
})
