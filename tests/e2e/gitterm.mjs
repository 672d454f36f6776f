// End-to-end checks of the git panel and the embedded terminal in the real window, against a real
// repository in a temporary folder: a changed file shows in the panel, a commit made there is in
// the history and in `git log`, and a terminal tab runs a shell that goes away with the panel.

import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { chunk, startModelServer, useFakeProvider } from './fake_model_server.mjs'
import { reloadToEditor } from './page_settled.mjs'

const ENTER = '\uE007'

function git(dir, args) {
  const r = spawnSync('git', ['-C', dir, ...args], { encoding: 'utf8', timeout: 60000 })
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`)
  return r.stdout
}

const processGone = (pid) => {
  try {
    // A reaped process has no entry; a zombie no longer runs either.
    return !/^State:\s+[^Z]/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))
  } catch {
    return true
  }
}

export async function gitTerminalChecks({ test, driver, binary, assert, assertEq, eventually }) {
  const repo = fs.mkdtempSync(path.join(os.tmpdir(), 'caldora-git-'))
  git(repo, ['init', '-q', '-b', 'main'])
  git(repo, ['config', 'user.name', 'Writer'])
  git(repo, ['config', 'user.email', 'writer@example.org'])
  fs.writeFileSync(path.join(repo, 'first.md'), '# 第一篇\n')
  git(repo, ['add', '.'])
  git(repo, ['commit', '-q', '-m', 'start'])

  const text = (css) => driver.execute('return document.querySelector(arguments[0])?.textContent ?? ""', [css])
  const element = (css) => driver.request('POST', driver.s('/element'), { using: 'css selector', value: css })
  async function typeInto(css, keys) {
    const el = await element(css)
    await driver.request('POST', driver.s(`/element/${el[Object.keys(el)[0]]}/value`), { text: keys })
  }

  // A recovery reload of the page can still bring the start page back: go to the editor again.
  const toEditor = () =>
    eventually(async () => driver.execute(`
      document.querySelector('.cq-creation-page__to-editor')?.click()
      return !!document.querySelector('[data-view="editor"] [data-testid="titlebar-git"]')`), 'the editor page', 90000)

  let started = false
  await test('git panel: the project folder opens in a window of its own', async () => {
    await driver.newSession(binary, ['--automation'])
    await driver.setTimeouts({ script: 120000 })
    started = true
    await eventually(async () => driver.execute('return document.readyState === "complete" && !!document.querySelector("#app [data-view]")'), 'the root view')
    await reloadToEditor(
      driver,
      eventually,
      "localStorage.setItem('cq_onboarding_completed', 'true'); localStorage.removeItem('MD__cq_last_file'); localStorage.setItem('cq_workspace_root', arguments[0]);",
      [repo],
    )
    await eventually(async () => driver.execute("return window.__CALDORA_AUTOMATION__?.pinia._s.get('workspace')?.projectRoot === arguments[0]", [repo]), 'the repository as the open folder')
  })
  if (!started) return

  await test('git panel: a changed file is listed, committed, and the commit is in the history and in git log', async () => {
    fs.writeFileSync(path.join(repo, 'first.md'), '# 第一篇\n\n改过了。\n')
    fs.writeFileSync(path.join(repo, '新稿.md'), '新的一篇\n')
    await toEditor()
    // The title bar finds the repository; its popover opens the panel.
    await eventually(async () => (await text('[data-testid="titlebar-git"]')).includes('main'), 'the branch in the title bar')
    await eventually(async () => {
      if (!(await driver.execute('return !!document.querySelector(\'[data-testid="git-panel"]\')'))) {
        await driver.clickWhenFree('[data-testid="titlebar-git"]')
        await driver.execute(`const b = [...document.querySelectorAll('[data-testid="titlebar-git-popover"] button')].find((x) => x.textContent.trim() === 'Git 面板'); b?.click(); return !!b`)
      }
      return driver.execute('return !!document.querySelector(\'[data-testid="git-panel"]\')')
    }, 'the git panel')
    const changed = await eventually(async () => {
      const t = await text('[data-testid="git-changed"]')
      return t.includes('新稿.md') && t.includes('first.md') ? t : null
    }, 'the changed files')
    assert(/新稿\.md\s*U/.test(changed), `the new file is marked untracked: ${changed}`)
    assert((await text('[data-testid="git-staged"]')).includes('无'), 'nothing staged yet')

    // The button is disabled while the panel refreshes; pressed until both files are staged.
    await eventually(async () => {
      const t = await text('[data-testid="git-staged"]')
      if (t.includes('新稿.md') && t.includes('first.md')) return true
      await driver.execute('document.querySelector(\'[data-testid="git-stage-all"]:not([disabled])\')?.click(); return true')
      return false
    }, 'both files staged')
    // The message field is disabled while the panel refreshes after staging.
    await eventually(async () => {
      await typeInto('[data-testid="git-message"] textarea:not([disabled])', 'docs: 第二篇初稿')
      return true
    }, 'the message typed')
    await driver.clickWhenFree('[data-testid="git-commit"]:not([disabled])')
    await eventually(async () => (await text('[data-testid="git-history"]')).includes('docs: 第二篇初稿'), 'the commit in the history')
    assertEq(git(repo, ['log', '-1', '--format=%s']).trim(), 'docs: 第二篇初稿', 'git log')
    assertEq(git(repo, ['status', '--porcelain']).trim(), '', 'nothing left to commit')
    await eventually(async () => (await text('[data-testid="git-changed"]')).includes('无'), 'no changes listed')
    // The history lists both commits, newest first.
    const history = await text('[data-testid="git-history"]')
    assert(history.indexOf('docs: 第二篇初稿') < history.indexOf('start'), `history order: ${history}`)
  })

  await test('git panel: the title bar creates a branch and switches to it', async () => {
    await toEditor()
    await eventually(async () => {
      if (!(await driver.execute('return !!document.querySelector(\'[data-testid="titlebar-git-branch-name"]\')'))) {
        if (!(await driver.execute('return !!document.querySelector(\'[data-testid="titlebar-git-popover"]\')'))) await driver.clickWhenFree('[data-testid="titlebar-git"]')
        await driver.execute('document.querySelector(\'[data-testid="titlebar-git-branch"]:not([disabled])\')?.click(); return true')
      }
      return driver.execute('return !!document.querySelector(\'[data-testid="titlebar-git-branch-name"] input\')')
    }, 'the new branch form')
    await typeInto('[data-testid="titlebar-git-branch-name"] input', 'feature/第三篇')
    await driver.clickWhenFree('[data-testid="titlebar-git-branch-create"]')
    await eventually(async () => (await text('[data-testid="titlebar-git"]')).includes('feature/第三篇'), 'the new branch in the title bar')
    assertEq(git(repo, ['branch', '--show-current']).trim(), 'feature/第三篇', 'current branch')
    assertEq(git(repo, ['branch', '--list', 'main']).trim(), 'main', 'the old branch is kept')
  })

  await test('git panel: "AI 生成提交信息" asks the model about the staged change and keeps its first line', async () => {
    const { server, requests, origin } = await startModelServer([
      [chunk({ role: 'assistant', content: '\ndocs: 新增' }), chunk({ content: '第三篇\n说明文字' }), chunk({}, 'stop')],
    ])
    try {
      assertEq(await useFakeProvider(driver, origin, 'sk-e2e-commit'), true, 'provider settings stored')
      fs.writeFileSync(path.join(repo, '第三篇.md'), '第三篇\n')
      await toEditor()
      await driver.clickWhenFree('[data-testid="git-refresh"]:not([disabled])')
      await eventually(async () => {
        if ((await text('[data-testid="git-staged"]')).includes('第三篇.md')) return true
        await driver.execute('document.querySelector(\'[data-testid="git-stage-all"]:not([disabled])\')?.click(); return true')
        return false
      }, 'the new file staged')
      await eventually(async () => {
        if (!requests.length) await driver.execute('document.querySelector(\'[data-testid="git-ai-message"]:not([disabled])\')?.click(); return true')
        return driver.execute('return document.querySelector(\'[data-testid="git-message"] textarea\').value === "docs: 新增第三篇"')
      }, 'the generated message')
      assertEq(requests.length, 1, 'model calls')
      const [system, user] = requests[0].body.messages
      assertEq(system.content, '你是一个专业的 Git 提交信息助手，能够根据暂存区变更生成简洁、准确的 commit message。', 'system message')
      assert(user.content.includes('当前分支：feature/第三篇') && user.content.includes('- new 第三篇.md'), `user message: ${user.content}`)
      assert(/第三篇\.md \| 1 \+/.test(user.content), `the staged diff goes along: ${user.content}`)
    } finally {
      server.closeAllConnections()
      server.close()
    }
  })

  await test('terminal: a typed command runs in the open folder and closing the panel ends its shell', async () => {
    const pidFile = path.join(repo, '.git', 'shell.pid')
    await toEditor()
    await driver.clickWhenFree('[data-testid="titlebar-terminal"]')
    // Keys typed once the session exists wait in the terminal until the login shell reads them.
    await eventually(async () => driver.execute('return !!document.querySelector(\'[data-testid="terminal-tab"][data-starting="false"]\')'), 'the terminal session')
    await typeInto('[data-testid="terminal-panel"] .xterm-helper-textarea', `echo caldora-$((6*7)) $PWD; echo $$ > .git/shell.pid${ENTER}`)
    await eventually(async () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').endsWith('\n'), 'the shell to answer', 120000)
    const rows = await eventually(async () => {
      const t = await text('[data-testid="terminal-panel"] .xterm-rows')
      return t.includes(`caldora-42 ${repo}`) ? t : null
    }, 'the command output')
    assert(rows.includes('caldora-42'), rows)
    const pid = Number(fs.readFileSync(pidFile, 'utf8').trim())
    assert(pid > 1 && !processGone(pid), `the shell runs: ${pid}`)

    await driver.clickWhenFree('[data-testid="titlebar-terminal"]')
    await eventually(async () => !(await driver.execute('return !!document.querySelector(\'[data-testid="terminal-panel"]\')')), 'the panel closed')
    await eventually(async () => processGone(pid), 'the shell to end')
  })

  await driver.deleteSession()
  fs.rmSync(repo, { recursive: true, force: true })
}
