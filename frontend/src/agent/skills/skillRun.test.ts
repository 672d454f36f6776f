// @vitest-environment node
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { runCreationAgent } from '../loop'
import { aiToolRegistry } from '../registry'
import { FakeModelServer, textReply } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { setUsageRecorder } from '../usage'
import { CUSTOM_SKILLS_KEY, SkillRegistry } from './registry'

vi.spyOn(console, 'debug').mockImplementation(() => {})

const TOOLS = ['search_web', 'read_current_document', 'open_in_editor', 'write_workspace_file', 'save_artifact', 'mcp__github__list_issues']
for (const name of TOOLS) {
  aiToolRegistry.register({
    name, description: name, scopes: ['agent'], confirmationLevel: 'silent',
    inputSchema: { type: 'object', properties: {} },
    execute: async () => ({ ok: true }),
  })
}
afterAll(() => TOOLS.forEach((n) => aiToolRegistry.unregister(n)))

let server: FakeModelServer
beforeEach(async () => {
  setUsageRecorder(null)
  server = await new FakeModelServer().start()
})
afterEach(() => server.stop())

async function runWith(skillId: string | undefined, planner = vi.fn(async () => null)) {
  const skills = new SkillRegistry({
    read: async (k) => (k === CUSTOM_SKILLS_KEY ? JSON.stringify([{ id: 'gh', name: 'GitHub 周报', systemPrompt: '汇总本周议题。', allowedTools: ['mcp__github__*'] }]) : null),
    write: async () => {},
  })
  server.script(textReply('好'))
  const { service } = serviceWith(providersAt(server.origin))
  await runCreationAgent({
    model: 'deepseek-v4-flash', requestText: '请帮我搜索最新资料并撰写一篇公众号文章', runMode: 'deep', webSearchEnabled: true,
    skillId, skillParams: { targetLang: 'ja' }, planner, providerService: service, skillRegistry: skills,
  })
  const body = server.requests[0]!.body
  const system = body.messages.find((m: { role: string }) => m.role === 'system').content as string
  const tools = ((body.tools ?? []) as Array<{ function: { name: string } }>).map((t) => t.function.name).sort()
  return { system, tools, planner }
}

describe('a run with a skill', () => {
  it.each<[string, string[], string | null]>([
    ['translate', ['open_in_editor', 'read_current_document', 'search_web'], '- 名称：翻译'],
    ['gh', ['mcp__github__list_issues', 'open_in_editor', 'read_current_document'], '汇总本周议题。'],
  ])('%s: never plans in deep mode, adds its block and narrows the tools', async (skillId, tools, line) => {
    const run = await runWith(skillId)
    expect(run.planner).not.toHaveBeenCalled()
    expect(run.tools).toEqual(tools)
    expect(run.system).toContain('【当前启用 Skill】')
    expect(run.system).toContain(line)
    expect(run.system).toContain('【用户填写的 Skill 参数】\n- targetLang: ja')
  })

  it.each([undefined, 'absent'])('without a skill (%s) plans and offers every tool, with no skill block', async (skillId) => {
    const run = await runWith(skillId)
    expect(run.planner).toHaveBeenCalledOnce()
    expect(run.tools).toEqual([...TOOLS].sort())
    expect(run.system).not.toContain('【当前启用 Skill】')
  })
})
