// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { buildDsmlToolResultContext, DsmlTextFilter, executeDsmlToolCalls, parseDsmlToolCalls, safeCompactJson } from './dsml'
import type { AgentEvent } from './events'

vi.spyOn(console, 'warn').mockImplementation(() => {})

const invoke = (name: string, params: string) => `<｜DSML｜invoke name="${name}">${params}</｜DSML｜invoke>`
const param = (name: string, body: string, extra = '') => `<｜DSML｜parameter name="${name}"${extra}>${body}</｜DSML｜parameter>`
const block = (inner: string) => `<｜DSML｜function_tool_calls>${inner}</｜DSML｜function_tool_calls>`

function feedAll(pieces: string[]) {
  const f = new DsmlTextFilter({ model: 'm', round: 1 })
  const released = pieces.map((p) => f.feed(p))
  released.push(f.flush())
  return { text: released.join(''), released, calls: f.calls }
}

describe('the text filter', () => {
  const reply = `先读一下文件。\n${block(invoke('read_workspace_file', param('path', 'notes/a&amp;b.md') + param('maxChars', '2000')))}\n读完了。`

  it('cuts a block out wherever the chunks break it', () => {
    // Every split point, including inside "DSML", the entity, and the closing tag.
    for (let i = 1; i < reply.length; i++) {
      for (const j of [i + 1, i + 7, i + 40]) {
        const { text, calls } = feedAll([reply.slice(0, i), reply.slice(i, j), reply.slice(j)])
        expect(text, `split at ${i}/${j}`).toBe('先读一下文件。\n\n读完了。')
        expect(calls.map((c) => [c.name, c.input])).toEqual([['read_workspace_file', { path: 'notes/a&b.md', maxChars: 2000 }]])
      }
    }
  })

  it('one character at a time', () => {
    const { text, calls } = feedAll([...reply])
    expect(text).toBe('先读一下文件。\n\n读完了。')
    expect(calls).toHaveLength(1)
  })

  it('holds back a short tail that starts with "<" and releases it unchanged', () => {
    const f = new DsmlTextFilter()
    expect(f.feed('a < b and <c')).toBe('a < b and ')
    expect(f.feed('ode> done')).toBe('')
    expect(f.feed(' <br')).toBe('<code> done ')
    expect(f.flush()).toBe('<br')
    // Further than 96 characters after the last "<": nothing is held.
    expect(new DsmlTextFilter().feed('<' + 'x'.repeat(96))).toBe('<' + 'x'.repeat(96))
  })

  it('accepts spaced and differently cased tag names', () => {
    const t = `<d s m l:tool-calls><|dsml|invoke name='get_user_profile'></|dsml|invoke ></d s m l:tool-calls>after`
    const { text, calls } = feedAll([t])
    expect(text).toBe('after')
    expect(calls.map((c) => c.name)).toEqual(['get_user_profile'])
  })

  it('a block still open at the end is parsed in the flush; without an invoke nothing runs', () => {
    expect(feedAll([`前${'<｜DSML｜tool_calls>' + invoke('x_tool', '')}`]).calls.map((c) => c.name)).toEqual(['x_tool'])
    const none = feedAll(['前<｜DSML｜tool_calls><｜DSML｜invoke name="half'])
    expect(none.calls).toEqual([])
    expect(none.text).toBe('前')
  })
})

describe('parsing', () => {
  it('reads values by their form', () => {
    const [call] = parseDsmlToolCalls(
      block(
        invoke(
          't',
          param('s', '42', ' string="true"') +
            param('n', ' -4.5 ') +
            param('b', 'false') +
            param('z', 'null') +
            param('o', '{"a":[1]}') +
            param('bad', '[1,2') +
            param('e', '') +
            param('dup', '1') +
            param('dup', '2') +
            param('', 'no name') +
            param('q', '&lt;&amp;lt;&gt;'),
        ),
      ),
    )
    expect(call!.input).toEqual({ s: '42', n: -4.5, b: false, z: null, o: { a: [1] }, bad: '[1,2', e: '', dup: 2, q: '<&lt;>' })
  })

  it('eight calls at most; nameless invokes do not count', () => {
    const calls = parseDsmlToolCalls(block(invoke(' ', '') + Array.from({ length: 9 }, (_, i) => invoke(`t${i}`, '')).join('')))
    expect(calls.map((c) => c.name)).toEqual(['t0', 't1', 't2', 't3', 't4', 't5', 't6', 't7'])
    expect(calls[7]!.id).toMatch(/^dsml_t7_\d+_7$/)
  })
})

describe('running intercepted calls', () => {
  it('one after another, with events, a missing tool failing for the model', async () => {
    const order: string[] = []
    const tools = {
      slow: { execute: async (i: { n: number }) => (order.push(`slow ${i.n}`), { ok: true, data: i.n }) },
      broken: { execute: async () => { throw new Error('坏了') } },
    }
    const events: AgentEvent[] = []
    const calls = [
      { id: 'a', name: 'slow', input: { n: 1 } },
      { id: 'b', name: 'absent', input: {} },
      { id: 'c', name: 'broken', input: {} },
      { id: 'd', name: 'slow', input: { n: 2 } },
    ]
    const results = await executeDsmlToolCalls(calls, { tools: tools as never, messages: [], abortSignal: new AbortController().signal, emit: (e) => events.push(e) })
    expect(order).toEqual(['slow 1', 'slow 2'])
    expect(results.map((r) => r.output)).toEqual([
      { ok: true, data: 1 },
      { ok: false, error: '工具 absent 当前不可用或不在允许列表中' },
      { ok: false, error: '坏了' },
      { ok: true, data: 2 },
    ])
    expect(events.map((e) => `${e.type}:${'invocation' in e ? e.invocation.state : ''}`)).toEqual([
      'tool_call_started:input-available', 'tool_call_finished:output-available',
      'tool_call_started:input-available', 'tool_call_finished:output-error',
      'tool_call_started:input-available', 'tool_call_finished:output-error',
      'tool_call_started:input-available', 'tool_call_finished:output-available',
    ])
    expect(await executeDsmlToolCalls(calls, { tools: undefined, messages: [], abortSignal: new AbortController().signal, emit: () => {} })).toEqual([])
  })

  it('feeds results back in one message, cut to their limits', () => {
    const msg = buildDsmlToolResultContext([{ name: 'read', input: { path: 'a' }, output: { ok: true, data: 'x'.repeat(3000) } }])
    expect(msg.startsWith('系统拦截到上一轮模型误输出的 DSML 工具调用协议，并已按当前可用工具执行。\n\n工具结果如下。')).toBe(true)
    expect(msg).toContain('\n\n\n# 工具结果 1: read\n输入：{"path":"a"}\n输出：{"ok":true,"data":"xxx')
    expect(msg.endsWith('x...')).toBe(true)
    expect(safeCompactJson('plain', 3)).toBe('pla...')
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(safeCompactJson(cyclic, 100)).toBe('[object Object]')
  })
})
