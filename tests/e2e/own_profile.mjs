// A profile of a window's own: a home folder under the run's home, and a launcher that starts the
// application with it (WebKitWebDriver starts the launcher in place of the binary).
import fs from 'node:fs'
import path from 'node:path'

export function ownProfile(env, binary, prefix) {
  const profile = fs.mkdtempSync(path.join(env.HOME, prefix))
  const home = path.join(profile, 'home')
  fs.mkdirSync(home)
  const launcher = path.join(profile, 'caldora.sh')
  fs.writeFileSync(launcher, `#!/bin/sh
export HOME='${home}' XDG_DATA_HOME='${home}/.local/share' XDG_CONFIG_HOME='${home}/.config' XDG_CACHE_HOME='${home}/.cache'
exec '${binary}' "$@"
`, { mode: 0o755 })
  return { profile, home, launcher }
}
