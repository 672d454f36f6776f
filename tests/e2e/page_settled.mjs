// When a reloaded application page can be used: its root view is shown, its start-up imports have
// run (the editor actions' floating layer is mounted), and it is not a page that has just asked for
// a recovery reload because a chunk failed to load (a reload cancels the loads still running, and
// the next page can see them fail); such a page is about to be replaced, so the check waits for
// the page that stays. The page of the reload sets window.__e2eOldPage beforehand.
export const reloadedPageSettled = `
  if (window.__e2eOldPage || document.readyState !== 'complete') return false
  if (!document.querySelector('#app [data-view]') || !document.querySelector('.cq-command-palette-host')) return false
  const keys = ['__CALDORA_MODULE_IMPORT_RELOAD_AT__', '__CALDORA_EDITOR_CHUNK_RELOAD_AT__', '__CALDORA_AGENT_CHUNK_RELOAD_AT__']
  return !keys.some((k) => Number(sessionStorage.getItem(k)) >= performance.timeOrigin)`

// The project folder a page reopens once its first view has been drawn is open (or given up):
// until then the page may still write it into local storage.
async function folderRestored(driver, eventually) {
  const restored = `const root = localStorage.getItem('cq_workspace_root'); const a = window.__CALDORA_AUTOMATION__
    return !root || (!!a && a.pinia._s.get('workspace')?.projectRoot === root)`
  await eventually(async () => driver.execute(restored).catch(() => false), 'the remembered folder reopened', 60000).catch(() => {})
}

// Reloads the page (after the setup script, which gets args), waits for the page that stays and
// goes to the editor in it. The reload is only scheduled when the script returns, so the old page
// is marked and waited out, or the editor would be opened in it just before it goes away.
// The old page can still finish work that writes local storage (a project folder it was opening)
// after the setup ran; then the setup is not what the new page started with, and it goes again.
export async function reloadToEditor(driver, eventually, setup = '', args = []) {
  const storageNow = 'return JSON.stringify(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]))'
  for (let attempt = 1; ; attempt++) {
    await folderRestored(driver, eventually)
    await driver.execute(`${setup} window.__e2eOldPage = true; location.reload(); return true`, args)
    await eventually(async () => driver.execute(reloadedPageSettled).catch(() => false), 'the reloaded page')
    const started = await driver.execute(storageNow)
    const wanted = await driver.execute(`${setup}; ${storageNow}`, args)
    if (started === wanted || attempt === 3) break
  }
  await eventually(async () => driver.execute(`
    const toEditor = document.querySelector('.cq-creation-page__to-editor')
    if (toEditor) toEditor.click()
    return !!document.querySelector('[data-view="editor"] .cm-content')`), 'the editor', 90000)
}

// Reloads the page on a project folder with no file to reopen (the old page, as it goes, does not
// remember one either) and goes to the editor the way a writer does, through the AI page.
export async function reloadOnFolderToEditor(driver, eventually, project) {
  await folderRestored(driver, eventually)
  await driver.execute(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);
    localStorage.removeItem('MD__cq_last_file')
    addEventListener('pagehide', () => localStorage.removeItem('MD__cq_last_file'))
    window.__e2eOldPage = true; location.reload(); return true`, [project])
  await eventually(async () => driver.execute(reloadedPageSettled).catch(() => false), 'the reloaded page')
  await eventually(async () => driver.execute(`
    if (document.querySelector('[data-view="editor"] .cm-content')) return true
    document.querySelector('.cq-creation-page__to-editor')?.click()
    return false`), 'the editor', 90000)
}

// Reloads onto the AI page in the fast run mode with the scripted model, on a project of the
// check's own, and opens an empty conversation. Answers a function that gives the checks after
// back the run settings and the project folder they had.
export async function freshConversationOnProject(driver, eventually, project) {
  const js = (script, args = []) => driver.execute(script, args)
  const before = await js(`return { creation_agent_settings: localStorage.getItem('creation_agent_settings'), cq_workspace_root: localStorage.getItem('cq_workspace_root') }`)
  const restore = () =>
    js(`for (const [k, v] of Object.entries(arguments[0])) v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v); return true`, [before]).catch(() => {})
  await js(`localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.setItem('cq_workspace_root', arguments[0]);
    localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-flash'); localStorage.setItem('creation_agent_settings', '{"runMode":"fast"}');
    window.__e2eOldPage = true; location.reload(); return true`, [project])
  await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
  await eventually(async () => js('return !!document.querySelector(\'#app [data-view="agent"] .cq-composer\')'), 'the AI page', 90000)
  await driver.clickWhenFree('.cq-sidebar__new')
  await eventually(async () => js('return !document.querySelector(\'[data-view="agent"] .cq-message\')'), 'an empty conversation')
  return restore
}
