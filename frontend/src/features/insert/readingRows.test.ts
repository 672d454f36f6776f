import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { toasts } from '../../shell/toast'
import { TITLE_LOOKUP_DELAY_MS, useReadingRows } from './readingRows'
import { lookUpArticleTitle, type ReaderDoor, type ReadingTemplate } from './recommendedReading'

const A = 'https://mp.weixin.qq.com/s/a'
const B = 'https://mp.weixin.qq.com/s/b'

interface Pending {
  url: string
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
}

function setUp(lists: ReadingTemplate[] = []) {
  const asked: Pending[] = []
  const door: ReaderDoor = {
    inShell: () => true,
    invoke: (_cmd, { url }) => new Promise((resolve, reject) => asked.push({ url, resolve, reject })),
  }
  const stored = ref<unknown>(lists)
  const appended: string[] = []
  let closed = 0
  let hasEditor = true
  const reading = useReadingRows({
    door,
    lists: stored,
    append: (block) => (hasEditor ? (appended.push(block), true) : false),
    close: () => closed++,
  })
  return { reading, asked, stored, appended, closed: () => closed, dropEditor: () => (hasEditor = false) }
}

const said = () => toasts.map((t) => `${t.type}: ${t.text}`)
const settle = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  toasts.splice(0)
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

describe('title lookup', () => {
  it('waits 600 ms after the last change, reads once and fills the empty title', async () => {
    const { reading, asked } = setUp()
    const r = reading.rows[0]!
    r.url = 'https://mp.weixin.qq.com/s/'
    reading.linkChanged(r.key)
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS - 1)
    r.url = A
    reading.linkChanged(r.key)
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS - 1)
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked.map((p) => p.url)).toEqual([A])
    expect(r.loading).toBe(true)
    // A second change while the lookup runs starts none beside it.
    reading.linkChanged(r.key)
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS)
    expect(asked).toHaveLength(1)
    asked[0]!.resolve({ code: 0, data: { article: { title: '第一篇' } } })
    await settle()
    expect([r.title, r.loading]).toEqual(['第一篇', false])
  })

  it.each<[string, (row: { title: string; url: string }) => void]>([
    ['a link outside the article pages', (row) => (row.url = 'https://example.test/s/a')],
    ['a title already typed', (row) => ((row.url = A), (row.title = '我的标题'))],
  ])('reads nothing for %s', async (_name, change) => {
    const { reading, asked } = setUp()
    change(reading.rows[0]!)
    reading.linkChanged(reading.rows[0]!.key)
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS * 2)
    expect(asked).toEqual([])
  })

  it('keeps a title the writer typed while the lookup ran', async () => {
    const { reading, asked } = setUp()
    const r = reading.rows[0]!
    r.url = A
    reading.linkChanged(r.key)
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS)
    r.title = '手写'
    asked[0]!.resolve({ title: '读到的' })
    await settle()
    expect(r.title).toBe('手写')
  })

  it('checks every row again when the dialog opens', async () => {
    const { reading, asked } = setUp()
    reading.rows[0]!.url = A
    reading.addRow()
    reading.rows[1]!.url = B
    reading.opened()
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS)
    expect(asked.map((p) => p.url)).toEqual([A, B])
  })

  it.each<[string, (p: Pending) => void, string]>([
    ['the reader fails', (p) => p.reject('读取网页失败: HTTP 404'), '读取网页失败: HTTP 404'],
    ['the service refuses', (p) => p.resolve({ code: 1001, msg: '额度不足' }), '额度不足'],
    ['no title is found', (p) => p.resolve({ data: {} }), '未解析到标题'],
    ['the command is missing', (p) => p.reject(new Error('command metaso_reader not found')), '当前版本不支持自动读取标题，请升级应用或手动填写标题'],
  ])('says so when %s, leaving the title empty', async (_name, answer, message) => {
    const { reading, asked } = setUp()
    const r = reading.rows[0]!
    r.url = A
    reading.linkChanged(r.key)
    await vi.advanceTimersByTimeAsync(TITLE_LOOKUP_DELAY_MS)
    answer(asked[0]!)
    await settle()
    expect([r.title, r.loading]).toEqual(['', false])
    expect(said()).toEqual([`error: 自动读取标题失败，请手动填写标题（${message}）`])
  })

  it('outside the desktop shell there is no reader', async () => {
    await expect(lookUpArticleTitle(A, { inShell: () => false, invoke: () => Promise.resolve({ title: 'x' }) })).rejects.toThrow('当前环境不支持自动读取标题')
  })
})

describe('rows and confirming', () => {
  it('keeps at least one row', () => {
    const { reading } = setUp()
    reading.removeRow(reading.rows[0]!.key)
    expect(reading.rows).toHaveLength(1)
    reading.addRow()
    reading.removeRow(reading.rows[0]!.key)
    expect(reading.rows).toHaveLength(1)
  })

  it('appends the rows with a title and an article link, drops the rest silently and closes', () => {
    const { reading, appended, closed } = setUp()
    Object.assign(reading.rows[0]!, { title: 'A]B', url: A })
    reading.addRow()
    Object.assign(reading.rows[1]!, { title: '只有标题', url: '' })
    reading.confirm()
    expect(appended).toEqual([`\n#### 推荐阅读\n- [A\\]B](${A})\n\n`])
    expect([closed(), said()]).toEqual([1, ['success: 推荐阅读插入成功']])
  })

  it('refuses a titled row whose link is outside the article pages and marks it', () => {
    const { reading, appended, closed } = setUp()
    Object.assign(reading.rows[0]!, { title: '好', url: A })
    reading.addRow()
    Object.assign(reading.rows[1]!, { title: '外站', url: 'https://example.test/x' })
    reading.confirm()
    expect([appended, closed()]).toEqual([[], 0])
    expect(reading.rows.map((r) => r.marked)).toEqual([false, true])
    expect(said()).toEqual(['error: “推荐阅读”仅支持以 https://mp.weixin.qq.com 开头的链接'])
  })

  it('closes without inserting when no row can go in, and stays open without an editor', () => {
    const empty = setUp()
    empty.reading.confirm()
    expect([empty.appended, empty.closed()]).toEqual([[], 1])
    const lost = setUp()
    lost.dropEditor()
    Object.assign(lost.reading.rows[0]!, { title: 't', url: A })
    lost.reading.confirm()
    expect(lost.closed()).toBe(0)
  })
})

describe('saved lists', () => {
  const list = (id: string, name: string, items: { title: string; url: string }[]): ReadingTemplate => ({ id, name, items, createdAt: 1, updatedAt: 1 })

  it('saves a new list trimmed and selects it; the same name again updates it', () => {
    const { reading, stored } = setUp()
    Object.assign(reading.rows[0]!, { title: ' 一 ', url: ` ${A} ` })
    reading.addRow()
    expect(reading.saveAs(' 科技 ')).toBe(true)
    const saved = stored.value as ReadingTemplate[]
    expect(saved).toEqual([expect.objectContaining({ name: '科技', items: [{ title: '一', url: A }] })])
    expect(reading.selectedId.value).toBe(saved[0]!.id)
    reading.selectedId.value = null
    reading.rows[0]!.title = '二'
    expect(reading.saveAs('科技')).toBe(true)
    expect(stored.value).toEqual([expect.objectContaining({ id: saved[0]!.id, name: '科技', items: [{ title: '二', url: A }] })])
    expect(reading.selectedId.value).toBe(saved[0]!.id)
    expect(said()).toEqual(['success: 模板已保存', 'success: 模板已更新'])
  })

  it('overwrites the selected list, name and items', () => {
    const { reading, stored } = setUp([list('l1', '旧名', [{ title: 'x', url: A }]), list('l2', '别的', [])])
    reading.selectedId.value = 'l1'
    Object.assign(reading.rows[0]!, { title: '', url: B })
    reading.saveAs('新名')
    expect((stored.value as ReadingTemplate[]).map((t) => [t.id, t.name, t.items])).toEqual([
      ['l1', '新名', [{ title: '', url: B }]],
      ['l2', '别的', []],
    ])
  })

  it.each<[string, string, string]>([
    ['an empty name', '  ', 'warning: 请输入模板名称'],
    ['no content', '名', 'warning: 当前没有可保存的内容'],
  ])('refuses %s', (_name, name, message) => {
    const { reading, stored } = setUp()
    expect(reading.saveAs(name)).toBe(false)
    expect([stored.value, said()]).toEqual([[], [message]])
  })

  it('applies, inserts and deletes the selected list', () => {
    const { reading, stored, appended, closed } = setUp([
      list('l1', '常用', [{ title: '一', url: A }, { title: '外', url: 'https://example.test' }]),
      list('l2', '空', []),
    ])
    reading.selectedId.value = 'l1'
    reading.applySelected()
    expect(reading.rows.map((r) => [r.title, r.url])).toEqual([['一', A], ['外', 'https://example.test']])
    reading.insertSelected()
    expect(appended).toEqual([`\n#### 推荐阅读\n- [一](${A})\n\n`])
    expect(closed()).toBe(1)
    reading.selectedId.value = 'l2'
    reading.applySelected()
    expect(reading.rows.map((r) => [r.title, r.url])).toEqual([['', '']])
    reading.insertSelected()
    reading.deleteSelected()
    expect([(stored.value as ReadingTemplate[]).map((t) => t.id), reading.selectedId.value]).toEqual([['l1'], null])
    expect(said()).toEqual([
      'success: 已应用模板「常用」',
      'success: 已插入模板「常用」',
      'success: 已应用模板「空」',
      'warning: 模板「空」没有可插入的有效链接',
      'success: 模板已删除',
    ])
  })

  it.each(['applySelected', 'insertSelected', 'deleteSelected'] as const)('%s needs a selection', (action) => {
    const { reading, stored } = setUp([list('l1', '常用', [])])
    reading[action]()
    expect([stored.value, said()]).toEqual([[list('l1', '常用', [])], ['warning: 请先选择一个模板']])
  })
})
