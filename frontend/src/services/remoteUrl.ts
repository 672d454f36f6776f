// A git remote's address as the page keeps it: never with the password (or token) of a
// "https://user:token@host/…" address. Such a login belongs in git's credential helper.

// "scheme://user:password@": the user part of an address that carries a password.
const USER_PASSWORD = /^([a-z][a-z0-9+.-]*:\/\/)([^\s/@:]*):([^\s/@]*)@/i

export const REMOTE_PASSWORD_REFUSED =
  '远程地址中不能包含密码或令牌（“用户名:令牌@”）：它会以明文保存在本机和仓库配置中。请去掉这一部分，改用 Git 凭据助手保存登录信息（例如 git config --global credential.helper libsecret），或使用 SSH 地址。'

/** True when the address holds a password or token in its user part. */
export function remoteHasPassword(url: string): boolean {
  const m = USER_PASSWORD.exec(url.trim())
  return !!m && m[3] !== ''
}

/** The address without the password of its user part (the user name stays, git asks its helper for that user). */
export function remoteWithoutPassword(url: string): string {
  const trimmed = url.trim()
  const m = USER_PASSWORD.exec(trimmed)
  if (!m) return url
  return m[1] + (m[2] ? `${m[2]}@` : '') + trimmed.slice(m[0].length)
}
