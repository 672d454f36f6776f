// A long stored conversation on the AI page in the real window: it opens from the sidebar on its
// last message, scrolls up to its first, keeps its place across a visit to the editor, and only the
// messages near the view are in the page.

import { reloadedPageSettled } from './page_settled.mjs'

const COUNT = 300

function longConversation() {
  const now = Date.now()
  const messages = []
  for (let i = 0; i < COUNT; i += 2) {
    const turn = i / 2 + 1
    messages.push({ id: `e2e_long_u${turn}`, role: 'user', content: `第 ${turn} 问：请再写一段关于河流的文字。`, status: 'ready', createdAt: now - 1e6 + i })
    const paragraphs = Array.from({ length: 3 }, (_, p) => `第 ${turn} 答第 ${p + 1} 段：${'河水绕过村庄，带走了落叶，也带来了远方的消息。'.repeat(4)}`)
    messages.push({ id: `e2e_long_a${turn}`, role: 'assistant', content: paragraphs.join('\n\n'), status: 'ready', createdAt: now - 1e6 + i + 1, prompt: `第 ${turn} 问` })
  }
  // Older than anything the other checks leave, so it is not the conversation a start opens.
  return { id: 'creation_session_e2e_long', title: '很长的河流对话', status: 'completed', createdAt: now - 2e6, updatedAt: now - 1e6, model: 'deepseek-v4-flash', messages, source: 'manual' }
}

export async function longConversationChecks({ test, driver, assert, assertEq, eventually }) {
  const js = (script, args = []) => driver.execute(script, args)
  const conversation = longConversation()
  const first = conversation.messages[0].id
  const last = conversation.messages[COUNT - 1].id
  const list = `document.querySelector('[data-view="agent"] .cq-conversation__list')`
  // Whether the message is in the page and at least partly inside the list's visible box.
  const inView = (id) => js(`
    const l = ${list}
    const m = l && l.querySelector('[data-message-id="' + arguments[0] + '"]')
    if (!m) return false
    const a = l.getBoundingClientRect(), b = m.getBoundingClientRect()
    return b.height > 0 && b.bottom > a.top && b.top < a.bottom`, [id])
  const mounted = () => js(`return ${list}?.querySelectorAll('.cq-message').length ?? -1`)

  await test('a stored conversation of 300 messages opens on its end, scrolls to its start and keeps its place across the editor, with only the messages near the view in the page', async () => {
    await eventually(async () => js('return !!window.__CALDORA_AUTOMATION__'), 'the started page')
    await js(`
      const key = 'cq:ai-creation-agent:sessions'
      let stored = []
      try { stored = JSON.parse(localStorage.getItem(key) || '[]') } catch {}
      stored = (Array.isArray(stored) ? stored : []).filter((s) => s && s.id !== arguments[0].id)
      localStorage.setItem(key, JSON.stringify([...stored, arguments[0]]))
      localStorage.setItem('cq_onboarding_completed', 'true')
      window.__e2eOldPage = true; location.reload(); return true`, [conversation])
    await eventually(async () => js(reloadedPageSettled).catch(() => false), 'the reloaded page')
    await eventually(async () => js(`return !!document.querySelector('#app [data-view="agent"] .cq-composer')`), 'the AI page', 90000)

    // Another conversation in front first, then the long one chosen in the sidebar.
    await driver.clickWhenFree('.cq-sidebar__new')
    await eventually(async () => js(`return !document.querySelector('[data-view="agent"] .cq-message')`), 'the new conversation')
    await driver.clickWhenFree(`.cq-session[data-session-id="${conversation.id}"]`)
    await eventually(async () => (await inView(last)) && js(`const l = ${list}; return l.scrollHeight - l.scrollTop - l.clientHeight < 2`), 'the last message shown at the end of the list', 90000)
    const opened = await mounted()
    assert(opened > 0 && opened < COUNT / 5, `messages in the page after opening: ${opened} of ${COUNT}`)
    assertEq(await inView(first), false, 'the first message not shown at the end')

    // Up to the start, the way a writer drags the scroll bar there.
    await eventually(async () => {
      await js(`const l = ${list}; l.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true })); l.scrollTop = 0; return true`)
      return inView(first)
    }, 'the first message shown at the top', 90000)
    const atTop = await mounted()
    assert(atTop > 0 && atTop < COUNT / 5, `messages in the page at the top: ${atTop} of ${COUNT}`)
    assertEq(await inView(last), false, 'the last message not shown at the top')
    assert(await js('return !!document.querySelector(".cq-conversation__to-bottom")'), '回到底部 offered away from the end')

    // To the editor and back: the conversation still shows its start.
    await driver.clickWhenFree('.cq-sidebar .cq-creation-page__to-editor')
    await eventually(async () => js(`return !!document.querySelector('#app [data-view="editor"]') && !document.querySelector('[data-view="agent"]')`), 'the editor', 90000)
    await driver.clickWhenFree('[data-testid="titlebar-ai-creation"]')
    await eventually(async () => js(`return !!document.querySelector('#app [data-view="agent"] .cq-composer')`), 'the AI page again', 90000)
    await eventually(async () => inView(first), 'the first message still shown after the editor')
    assertEq(await js(`return ${list}.scrollTop < 200`), true, 'the list still near its start')
    const back = await mounted()
    assert(back > 0 && back < COUNT / 5, `messages in the page after the editor: ${back} of ${COUNT}`)

    // 回到底部 brings the end back.
    await driver.clickWhenFree('.cq-conversation__to-bottom')
    await eventually(async () => inView(last), 'the last message shown again', 90000)

    await js(`window.__CALDORA_AUTOMATION__.pinia._s.get('agent-session').deleteSession(arguments[0]); return true`, [conversation.id])
  })
}
