import { describe, expect, it, vi } from 'vitest'
import { LiveRender, type BlocksReply, type BlocksRequestMessage, type BlocksWorker } from './liveRender'
import { handleRenderMessage, workerReplies } from './renderWorker'

const OPTIONS = { citeStatus: false, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false }
const renderHere = (message: BlocksRequestMessage) => handleRenderMessage(message) as BlocksReply | null

class HeldWorker implements BlocksWorker {
  onmessage: ((event: MessageEvent<BlocksReply>) => void) | null = null
  onerror: ((event: { message?: string }) => void) | null = null
  posted: BlocksRequestMessage[] = []
  terminated = false
  postMessage(message: BlocksRequestMessage) {
    this.posted.push(message)
  }
  terminate() {
    this.terminated = true
  }
  sent: BlocksReply[] = []
  private readonly replies = workerReplies((reply) => {
    this.sent.push(reply as BlocksReply)
    this.onmessage?.({ data: structuredClone(reply) } as MessageEvent<BlocksReply>)
  })
  /** Answers a posted request as the real worker would, a beginning sent ahead included. */
  answer(index: number) {
    this.replies(this.posted[index]!)
  }
}

describe('the live render worker, seen from the page', () => {
  it('answers only the newest request; older and repeated replies are dropped', async () => {
    const worker = new HeldWorker()
    const live = new LiveRender({ createWorker: () => worker, renderHere })
    const first = live.render('# old', OPTIONS)
    const second = live.render('# newer', OPTIONS)
    const third = live.render('# newest', OPTIONS)
    // The worker renders one text at a time; of those typed meanwhile only the newest follows.
    expect(worker.posted.map((m) => m.requestId)).toEqual([1])
    expect(await first).toBeNull()
    expect(await second).toBeNull()
    worker.answer(0)
    expect(worker.posted.map((m) => m.requestId)).toEqual([1, 3])
    worker.answer(1)
    expect((await third)!.blocks.join('')).toContain('newest')
    const fourth = live.render('# last', OPTIONS)
    expect(worker.posted.map((m) => m.requestId)).toEqual([1, 3, 4])
    worker.answer(1)
    worker.answer(0)
    worker.answer(2)
    expect((await fourth)!.blocks.join('')).toContain('last')
  })

  it('hands over only the blocks that changed, and puts back those the last reply had; a reply it cannot place is asked for whole', async () => {
    const worker = new HeldWorker()
    const live = new LiveRender({ createWorker: () => worker, renderHere })
    const fresh = (content: string) => (renderHere({ type: 'blocks', requestId: 0, content, options: OPTIONS }) as Extract<BlocksReply, { type: 'blocks' }>).article.blocks
    const sentBlocks = () => (worker.sent.at(-1) as Extract<BlocksReply, { type: 'blocks' }>).article.blocks
    const text = Array.from({ length: 40 }, (_, i) => `段落 ${i}`).join('\n\n')
    const first = live.render(text, OPTIONS)
    worker.answer(0)
    expect((await first)!.blocks).toEqual(fresh(text))
    expect(sentBlocks().length).toBeGreaterThanOrEqual(40)
    const edited = text.replace('段落 20', '段落 20 改')
    const second = live.render(edited, OPTIONS)
    worker.answer(1)
    expect(sentBlocks()).toHaveLength(1)
    expect(sentBlocks()[0]).toContain('落 20 改')
    expect((await second)!.blocks).toEqual(fresh(edited))
    // A reply that builds on one the page never had: the text is rendered again, whole.
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const third = live.render(edited + '\n\n尾', OPTIONS)
    const lost = renderHere(worker.posted[2]!) as Extract<BlocksReply, { type: 'blocks' }>
    worker.onmessage!({ data: { ...lost, seq: 50, shared: { since: 49, head: 0, tail: 0 }, article: { ...lost.article, blocks: [] } } } as unknown as MessageEvent<BlocksReply>)
    expect(error).toHaveBeenCalled()
    expect(worker.posted.at(-1)).toMatchObject({ requestId: 3, whole: true })
    worker.answer(3)
    expect((worker.sent.at(-1) as { shared?: unknown }).shared).toBeUndefined()
    expect((await third)!.blocks).toEqual(fresh(edited + '\n\n尾'))
    error.mockRestore()
  })

  it('waits for the render under way when the same text and options are asked again (a file just opened)', async () => {
    const worker = new HeldWorker()
    const live = new LiveRender({ createWorker: () => worker, renderHere })
    const painted = live.render('# opened', OPTIONS)
    const typedInBetween = live.render('# opened!', OPTIONS)
    const changed = live.render('# opened', OPTIONS)
    expect(await painted).toBeNull()
    expect(await typedInBetween).toBeNull()
    worker.answer(0)
    expect((await changed)!.blocks.join('')).toContain('opened')
    // Nothing more to render: the same text was not sent twice.
    expect(worker.posted.map((m) => m.content)).toEqual(['# opened'])
    // Other options are another render.
    const waiting = live.render('# opened', { ...OPTIONS, isMacCodeBlock: false })
    live.render('# opened', { ...OPTIONS, isMacCodeBlock: false })
    expect(worker.posted.map((m) => m.options.isMacCodeBlock)).toEqual([true, false])
    worker.answer(1)
    expect(await waiting).toBeNull()
  })

  it("hands a long article's beginning ahead of the whole, to the newest request only", async () => {
    const long = Array.from({ length: 1200 }, (_, i) => `段落 ${i}`).join('\n\n')
    const worker = new HeldWorker()
    const live = new LiveRender({ createWorker: () => worker, renderHere })
    const parts: string[][] = []
    const first = vi.fn((part: { blocks: string[] }) => parts.push(part.blocks))
    // Opened, then asked again for the same text (the editor's change): the beginning still goes to
    // the first asker.
    void live.render(long, OPTIONS, first)
    const later = vi.fn()
    const whole = live.render(long, OPTIONS, later)
    worker.answer(0)
    const article = (await whole)!
    expect(later).not.toHaveBeenCalled()
    // The beginning of the whole article, once.
    expect(parts.map((blocks) => blocks.length)).toEqual([50])
    for (const blocks of parts) expect(blocks).toEqual(article.blocks.slice(0, blocks.length))
    expect(article.blocks).toHaveLength(1200)
    expect(worker.posted.map((m) => m.early)).toEqual([true])
    // Another text asked meanwhile: the first one's beginning is no longer wanted; a short text has none.
    first.mockClear()
    void live.render(long + '!', OPTIONS, first)
    const short = vi.fn()
    const other = live.render('short', OPTIONS, short)
    worker.answer(1)
    worker.answer(2)
    expect((await other)!.blocks).toHaveLength(1)
    expect(first).not.toHaveBeenCalled()
    expect(short).not.toHaveBeenCalled()
  })

  it('renders on the page where the worker failed to start, for the open request and later ones', async () => {
    const worker = new HeldWorker()
    const created = vi.fn(() => worker)
    const live = new LiveRender({ createWorker: created, renderHere })
    const waiting = live.render('a *b*', OPTIONS)
    worker.onerror?.({ message: 'script failed to load' })
    expect(worker.terminated).toBe(true)
    expect((await waiting)!.blocks[0]).toContain('<em')
    expect((await live.render('c', OPTIONS))!.blocks[0]).toContain('c</span></p>')
    expect(created).toHaveBeenCalledTimes(1)
  })

  it('resolves with nothing when the render fails, and renders on the page without workers', async () => {
    const failing = new LiveRender({ createWorker: null, renderHere: (m) => ({ type: 'error', requestId: m.requestId, message: 'boom' }) })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await failing.render('x', OPTIONS)).toBeNull()
    expect(error).toHaveBeenCalledWith('[preview] Render failed:', 'boom')
    error.mockRestore()
    const here = new LiveRender({ createWorker: null, renderHere })
    expect((await here.render('x', OPTIONS))!.blocks).toHaveLength(1)
  })

  it('reports a page renderer that fails to load, and renders once it loads', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const load = vi.fn().mockRejectedValueOnce(new Error('chunk failed to load')).mockResolvedValue(undefined)
    const here = new LiveRender({ createWorker: null, renderHere: async (m) => (await load(), renderHere(m)) })
    expect(await here.render('x', OPTIONS)).toBeNull()
    expect(error).toHaveBeenCalledWith('[preview] Render failed:', 'chunk failed to load')
    expect((await here.render('y', OPTIONS))!.blocks[0]).toContain('y')
    error.mockRestore()
  })
})
