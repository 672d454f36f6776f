// Texts of the reply benchmark: long model replies of mixed Markdown ending on a line of their own,
// and a long stored conversation in the form the AI page keeps its conversations in local storage
// (one JSON list of sessions, each with its messages).

const SENTENCES = [
  '风筝在三月的风里越飞越高，线轴在手心里轻轻转动。',
  '写作的人每天都在和空白的页面打交道，**第一句话**总是最难的。',
  '公众号的排版要照顾手机屏幕，段落不宜过长，*留白*比装饰更重要。',
  '我们把草稿保存在本地，用 `git` 记下每一次修改，随时可以回到昨天。',
  'A good outline saves an hour of rewriting; 一份好的大纲能省下一个小时的返工。',
  '读者在地铁上读完一篇文章，大约需要七分钟，所以开头三段要抓住他们。',
  '配图放在小标题之后，图注写清楚来源，链接见 [说明](https://example.test/guide)。',
  '数据要核对两遍：日期、人名、引文，每一处都可能出错。',
]
const CODE = [
  '```js\nexport function outline(title, parts) {\n  return [`# ${title}`, ...parts.map((p, i) => `${i + 1}. ${p}`)].join("\\n")\n}\n```',
  '```python\ndef word_count(text: str) -> int:\n    return sum(1 for ch in text if not ch.isspace())\n```',
  '```bash\ngit add article.md && git commit -m "第二稿"\n```',
]

/** The reply's last line: once it is in the page, the whole reply is. */
export const REPLY_END = '全文完，收尾标记 QX7Z。'
export const REPLY_END_MARK = 'QX7Z'

// A deterministic mix of headings, paragraphs, lists, quotes, tables and code of about `chars`
// characters, ending on REPLY_END.
export function markdownReply(chars) {
  let seed = 7
  const next = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), (seed >>> 12) % n)
  const sentence = () => SENTENCES[next(SENTENCES.length)]
  const blocks = []
  let length = 0
  let section = 0
  const add = (b) => {
    blocks.push(b)
    length += b.length + 2
  }
  while (length < chars - REPLY_END.length - 2) {
    if (length === 0 || next(9) === 0) add(`${'#'.repeat(2 + next(2))} 第 ${++section} 节：风与线`)
    switch (next(6)) {
      case 0:
      {
        const ordered = next(2) === 0
        add(Array.from({ length: 3 + next(3) }, (_, i) => `${ordered ? `${i + 1}.` : '-'} ${sentence()}`).join('\n'))
      }
        break
      case 1:
        add(`> ${sentence()}\n> ${sentence()}`)
        break
      case 2:
        add(`| 项目 | 说明 | 字数 |\n| --- | --- | --- |\n${Array.from({ length: 3 }, (_, i) => `| 第${i + 1}项 | ${sentence().slice(0, 14)} | ${100 + next(900)} |`).join('\n')}`)
        break
      case 3:
        add(CODE[next(CODE.length)])
        break
      default:
        add(Array.from({ length: 2 + next(3) }, sentence).join(''))
    }
  }
  return `${blocks.join('\n\n')}\n\n${REPLY_END}`
}

export const LONG_TITLE = '长对话：三百条消息'
export const LONG_LAST_MARK = 'LQ300'

// A stored conversation of `count` messages (user and assistant in turn), about `bytes` bytes as
// stored; its last message ends on LONG_LAST_MARK. Beside it a short conversation updated later,
// which the page opens on, so the long one is opened from the sidebar.
export function storedSessions(count, bytes, now = Date.now()) {
  let perMessage = 200
  let sessions = null
  for (let round = 0; round < 4; ++round) {
    sessions = conversation(count, perMessage, now)
    const size = Buffer.byteLength(JSON.stringify(sessions[1]))
    perMessage = Math.max(40, Math.round((perMessage * bytes) / size))
  }
  return sessions
}

function conversation(count, perMessage, now) {
  let seed = 11
  const next = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), (seed >>> 12) % n)
  const messages = []
  const start = now - count * 60000 - 3600000
  for (let i = 0; i < count; ++i) {
    const user = i % 2 === 0
    let text = user ? `第 ${i / 2 + 1} 个问题：${SENTENCES[next(SENTENCES.length)]}` : `### 第 ${(i + 1) / 2} 条回答\n\n${SENTENCES[next(SENTENCES.length)]}`
    while (!user && text.length + 16 < perMessage) text += `${next(4) === 0 ? '\n\n' : ''}${SENTENCES[next(SENTENCES.length)]}`
    if (i === count - 1) text += `\n\n最后一条消息 ${LONG_LAST_MARK}。`
    messages.push({
      id: `${user ? 'msg_user' : 'msg_assistant'}_${start + i * 60000}_${String(i).padStart(8, '0')}`,
      role: user ? 'user' : 'assistant',
      content: text,
      status: 'ready',
      createdAt: start + i * 60000,
    })
  }
  const long = { id: `creation_session_${start}_longconv`, title: LONG_TITLE, status: 'completed', createdAt: start, updatedAt: start + count * 60000, model: 'deepseek-v4-flash', messages, source: 'manual' }
  const recent = {
    id: `creation_session_${now - 60000}_recentcv`, title: '最近的对话', status: 'completed', createdAt: now - 120000, updatedAt: now - 60000, model: 'deepseek-v4-flash', source: 'manual',
    messages: [
      { id: `msg_user_${now - 120000}_recent01`, role: 'user', content: '你好', status: 'ready', createdAt: now - 120000 },
      { id: `msg_assistant_${now - 110000}_recent02`, role: 'assistant', content: '你好，我在。', status: 'ready', createdAt: now - 110000 },
    ],
  }
  return [recent, long]
}
