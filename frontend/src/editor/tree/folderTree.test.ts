import { beforeEach, afterEach, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { useFileBrowserStore } from '../stores/fileBrowser'
import { useFolderTreeStore } from './folderTree'

let shell: FakeShell

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  shell = installFakeShell()
})
afterEach(() => shell.uninstall())

async function project(files: string[]) {
  shell.dirs.add('/p')
  for (const f of files) {
    const parts = f.split('/')
    for (let i = 2; i < parts.length; i++) shell.dirs.add(parts.slice(0, i).join('/'))
    shell.files.set(f, `text of ${f}`)
  }
  const browser = useFileBrowserStore()
  await browser.setCurrentDirectory('/p')
  return browser
}

const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 5))
  return check()
}
const shown = () => useFolderTreeStore().rows.map((r) => `${r.level}:${r.node.name}`)

it('a refresh of the listing keeps expanded folders with their loaded children', async () => {
  const browser = await project(['/p/a/one.md', '/p/b/two.md', '/p/top.md'])
  const tree = useFolderTreeStore()
  await tree.toggle('/p/a')
  expect(shown()).toEqual(['0:a', '1:one.md', '0:b', '0:top.md'])
  shell.files.set('/p/a/new.md', '')
  shell.files.set('/p/later.md', '')
  await browser.refreshFiles()
  await tree.refresh()
  expect(shown()).toEqual(['0:a', '1:new.md', '1:one.md', '0:b', '0:later.md', '0:top.md'])
})

it('opening a file three folders deep expands the folders and asks for its row', async () => {
  const browser = await project(['/p/x/y/z/deep.md', '/p/other.md'])
  const tree = useFolderTreeStore()
  await browser.openFileByPath('/p/x/y/z/deep.md')
  expect(await until(() => tree.scrollRequest.path === '/p/x/y/z/deep.md')).toBe(true)
  expect(shown()).toEqual(['0:x', '1:y', '2:z', '3:deep.md', '0:other.md'])
})

it('searches the open folder through the shell after the query settles', async () => {
  await project(['/p/notes.md', '/p/a/hit.md'])
  shell.files.set('/p/a/hit.md', 'one note\ntwo note')
  shell.files.set('/p/notes.md', 'nothing')
  const tree = useFolderTreeStore()
  tree.query = 'Note'
  await Promise.resolve()
  expect(tree.searching).toBe(true)
  expect(await until(() => tree.results.length > 0)).toBe(true)
  expect(tree.searching).toBe(false)
  expect(tree.results.map((r) => [r.relPath, r.count, r.preview])).toEqual([
    ['a/hit.md', 2, 'one note'],
    ['notes.md', 0, ''],
  ])
})

it('a file written behind the page shows up, in expanded folders too, after the core reports a change', async () => {
  await project(['/p/a/one.md', '/p/top.md'])
  const tree = useFolderTreeStore()
  await tree.toggle('/p/a')
  shell.files.set('/p/a/agent.md', '')
  shell.files.set('/p/fresh.md', '')
  shell.emit('caldor://file-changed', { path: '/p/a/agent.md', kind: 'created_or_modified' })
  expect(await until(() => shown().includes('1:agent.md') && shown().includes('0:fresh.md'))).toBe(true)
  expect(shown()).toEqual(['0:a', '1:agent.md', '1:one.md', '0:fresh.md', '0:top.md'])
})

it('a folder being listed while the top level is listed again still gets its children', async () => {
  const browser = await project(['/p/a/one.md', '/p/top.md'])
  const tree = useFolderTreeStore()
  let release = () => {}
  const gate = new Promise<void>((r) => (release = r))
  const entry = (name: string, isDirectory = false) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false })
  shell.handlers.set('plugin:fs|read_dir', async ({ path }) => {
    if (path !== '/p/a') return [entry('a', true), entry('later.md'), entry('top.md')]
    await gate
    return [entry('one.md')]
  })
  const opening = tree.toggle('/p/a')
  await browser.refreshFiles()
  release()
  await opening
  expect(shown()).toEqual(['0:a', '1:one.md', '0:later.md', '0:top.md'])
  expect(tree.nodes[0]!.loading).toBe(false)
})

it('files another program added show up when the window regains focus, when the folder is chosen again and when a folder is opened again', async () => {
  const browser = await project(['/p/a/one.md', '/p/b/two.md', '/p/top.md'])
  const tree = useFolderTreeStore()
  await tree.toggle('/p/a')
  await tree.toggle('/p/b')
  await tree.toggle('/p/b')
  shell.files.set('/p/a/pulled.md', '')
  shell.files.set('/p/synced.md', '')
  window.dispatchEvent(new Event('focus'))
  expect(await until(() => shown().includes('1:pulled.md') && shown().includes('0:synced.md'))).toBe(true)

  shell.files.set('/p/a/second.md', '')
  shell.dialogAnswers.push('/p')
  await browser.selectDirectory()
  expect(await until(() => shown().includes('1:second.md'))).toBe(true)

  // A collapsed folder opened again is listed again.
  shell.files.set('/p/b/copied.md', '')
  await tree.toggle('/p/b')
  expect(shown()).toEqual(['0:a', '1:one.md', '1:pulled.md', '1:second.md', '0:b', '1:copied.md', '1:two.md', '0:synced.md', '0:top.md'])
})
