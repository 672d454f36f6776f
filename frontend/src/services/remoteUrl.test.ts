import { describe, expect, it } from 'vitest'
import { remoteHasPassword, remoteWithoutPassword } from './remoteUrl'

describe('remote addresses', () => {
  it.each([
    ['https://user:ghp_token123@github.com/me/repo.git', true, 'https://user@github.com/me/repo.git'],
    ['  https://x-access-token:abc@gitee.com/me/r.git ', true, 'https://x-access-token@gitee.com/me/r.git'],
    ['https://:tokenonly@host.test/r.git', true, 'https://host.test/r.git'],
    ['https://user@github.com/me/repo.git', false, 'https://user@github.com/me/repo.git'],
    ['https://github.com/me/repo.git', false, 'https://github.com/me/repo.git'],
    ['git@github.com:me/repo.git', false, 'git@github.com:me/repo.git'],
    ['ssh://git@host.test:22/r.git', false, 'ssh://git@host.test:22/r.git'],
    ['', false, ''],
  ])('%s', (url, secret, kept) => {
    expect(remoteHasPassword(url)).toBe(secret)
    expect(remoteWithoutPassword(url)).toBe(kept)
  })
})
