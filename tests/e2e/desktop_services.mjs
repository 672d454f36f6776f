// End-to-end checks of the desktop services the shell hands to the core: "share_text" opens the
// shell's share menu over the window, and a notification of the core goes through the shell's
// own notification service (listed among the page's active notifications).

import { runPythonHelper } from './python_helper.mjs'

function clickMenuItem(env, id, label) {
  return runPythonHelper(env, 'menu_click.py', [id, label])
}

export async function desktopServiceChecks({ test, invoke, assert, assertEq, eventually, env, notifications }) {
  await test('"share_text" opens the share menu, whose "复制文本" copies the text', async () => {
    const text = `分享 "Caldora" ${process.pid}\n第二行 <b>&amp;</b>`
    assertEq(await invoke('plugin:clipboard-manager|write_text', { text: 'before' }), { ok: true, value: null }, 'clipboard reset')
    assertEq(await invoke('share_text', { text }), { ok: true, value: null }, 'share_text')
    const click = await clickMenuItem(env, 'share', '复制文本')
    assert(click.status === 0, `the share menu did not appear: ${click.out}`)
    await eventually(async () => (await invoke('plugin:clipboard-manager|read_text', {})).value === text, 'the shared text on the clipboard')
  })

  await test('a core notification goes through the shell\'s notification service', async () => {
    const before = notifications().length
    const title = `交稿提醒 ${process.pid}`
    assertEq(await invoke('hub_send_notification', { title: `  ${title} `, body: ' 周报 ' }), { ok: true, value: null }, 'hub_send_notification')
    const sent = await eventually(async () => (notifications().length > before ? notifications().slice(before) : null), 'the notification')
    // The shell's service names the product; the core alone would name the application id.
    assertEq(sent.map((n) => [n.app, n.entry, n.summary, n.body]), [['Caldora', 'com.caldora.app', title, '周报']], 'sent')
    const active = await invoke('plugin:notification|get_active', {})
    assert(active.ok && active.value.some((n) => n.id === sent[0].id && n.title === title), `not among the active notifications: ${JSON.stringify(active)}`)

    // A body of the wrong type from the page is left out; the application goes on.
    const count = notifications().length
    assertEq(await invoke('plugin:notification|notify', { options: { title: 'x', body: 5 } }), { ok: true, value: null }, 'notify with a numeric body')
    const odd = await eventually(async () => (notifications().length > count ? notifications()[count] : null), 'the odd notification')
    assertEq([odd.summary, odd.body], ['x', ''], 'odd notification')
  })
}
