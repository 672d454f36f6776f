// The export and import buttons of the editor settings: files through the shell's dialogs (or the
// browser's download and file input), the content built by configTransfer.

import { appVersion, dialog, isInShell } from '../../shell/services'
import { errorMessage } from '../../shell/ipc'
import { addPrefix, storage } from '../../shell/storage'
import { toast } from '../../shell/toast'
import { disk } from '../../services/disk'
import { saveFileDesktop } from '../../services/exportFiles'
import { markCustomScriptImported } from '../../services/images/customScript'
import { pageEnv } from '../../services/images/env'
import { buildConfigExport, configFileName, hasSwitches, importConfig, importSwitches, type ImportSwitches } from './configTransfer'

const windowPrefix = () => addPrefix('')

export async function exportConfiguration(): Promise<void> {
  try {
    const version = isInShell() ? await appVersion().catch(() => undefined) : undefined
    const file = buildConfigExport(window.localStorage, windowPrefix(), Date.now(), version)
    await saveFileDesktop(JSON.stringify(file, null, 2), configFileName(new Date()), 'application/json;charset=utf-8')
  } catch (error) {
    toast.error(`导出失败：${errorMessage(error)}`)
  }
}

function pickBrowserFile(): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = '.json,application/json'
    input.onchange = () => {
      const file = input.files?.[0]
      if (!file) resolve(null)
      else file.text().then(resolve, () => resolve(null))
    }
    input.click()
  })
}

async function pickConfigFile(): Promise<string | null> {
  if (!isInShell()) return pickBrowserFile()
  const picked = await dialog.open({ multiple: false, filters: [{ name: 'Caldora Config', extensions: ['json'] }] })
  const path = Array.isArray(picked) ? picked[0] : picked
  return path ? disk.readText(path) : null
}

/** The user's answer to what a file would switch on: all of it, the rest with it left off, or nothing. */
export type ImportAnswer = 'on' | 'off' | 'cancel'
export type AskImportSwitches = (switches: ImportSwitches) => Promise<ImportAnswer>

/**
 * Imports a picked file and reloads the page; true when it was imported. A file that would switch
 * something on by itself (a bridge that connects at start, an upload script) asks first.
 */
export async function importConfiguration(ask: AskImportSwitches, reload: () => void = () => window.location.reload()): Promise<boolean> {
  try {
    const text = await pickConfigFile()
    if (text === null) return false
    const switches = importSwitches(text)
    const answer = hasSwitches(switches) ? await ask(switches) : 'on'
    if (answer === 'cancel') return false
    const outcome = await importConfig(window.localStorage, text, windowPrefix(), (key, value) => storage.set(key, value), { leaveOff: answer === 'off' })
    // Whatever approval the machine held, a script that came with a file asks before it runs.
    if (outcome.customScript) await markCustomScriptImported(pageEnv)
    if (outcome.customScript) toast.warning('导入的配置包含自定义图床上传脚本，首次运行前会先征求你的确认。')
    toast.success('配置已导入，正在重启应用…')
    setTimeout(reload, 300)
    return true
  } catch (error) {
    toast.error(`导入失败：${errorMessage(error)}`)
    return false
  }
}
