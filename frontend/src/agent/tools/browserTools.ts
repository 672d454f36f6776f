// A real browser for the agent: sessions of the native core's browser automation, reused by
// id across calls, with page snapshots the model can act on and screenshots saved into the
// open project. Every session is guarded: it cannot open local files or local addresses.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { JsonSchemaObject, ToolDefinition, ToolResult } from '../toolTypes'
import { desktopOnly, trimmed } from './toolKit'

const OUTSIDE = '当前环境不是桌面运行时，无法使用浏览器自动化工具。'
const WAIT_UNTIL = ['load', 'domcontentloaded', 'networkidle', 'commit']

interface PageElement {
  ref?: string
  tag?: string
  role?: string
  text?: string
  href?: string
}

interface PageState {
  sessionId?: string
  url?: string
  title?: string
  elements?: PageElement[]
  mimeType?: string
  base64?: string
  [key: string]: unknown
}

/** "title - url", else whichever of title, url and session id is there. */
export function pageLine(state: PageState, sessionId: string): string {
  const title = trimmed(state.title)
  const url = trimmed(state.url)
  if (title && url) return `${state.title} - ${state.url}`
  return title ? String(state.title) : url ? String(state.url) : sessionId
}

const idOf = (state: PageState, given: string) => (typeof state.sessionId === 'string' && state.sessionId ? state.sessionId : given)

function schema(properties: Record<string, unknown>, required: string[] = ['sessionId']): JsonSchemaObject {
  return { type: 'object', properties, required, additionalProperties: false }
}

const SESSION = { type: 'string', description: '浏览器会话 ID' }
const WAIT = { type: 'string', enum: WAIT_UNTIL, description: '页面加载等待条件，默认 domcontentloaded' }
const REF = { type: 'string', description: 'browser_snapshot 返回的元素 refId' }
const SELECTOR = { type: 'string', description: 'CSS 选择器' }

/** One tool whose answer is a page state and a one-line text. */
function pageTool(
  name: string,
  description: string,
  inputSchema: JsonSchemaObject,
  call: (args: any) => Promise<unknown>,
  text: (id: string, line: string, args: any, state: PageState) => string,
): ToolDefinition {
  return {
    name,
    description,
    scopes: ['agent'],
    inputSchema,
    ...builtinConfirmation(name),
    execute: (args: any) =>
      desktopOnly(OUTSIDE, async () => {
        const state = ((await call(args)) ?? {}) as PageState
        const id = idOf(state, trimmed(args.sessionId))
        return { ok: true, data: state, displayText: text(id, pageLine(state, id), args, state) }
      }),
  }
}

const randomTail = () => Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('')

export const browserCreateSessionTool = pageTool(
  'browser_create_session',
  [
    '创建一个可复用的真实浏览器自动化会话。',
    '用于需要打开网页、登录后的页面检查、点击、输入、截图或读取动态页面内容的任务。',
    '浏览器自动化任务优先使用本组 browser_* 工具；除非用户明确要求 MCP Puppeteer，不要回退到 mcp_puppeteer 工具。',
    '默认使用可见浏览器；用户没有要求后台运行时不要开启 headless。',
  ].join(' '),
  schema(
    {
      sessionId: { type: 'string', description: '会话 ID，留空自动生成' },
      url: { type: 'string', description: '创建后打开的 URL' },
      headless: { type: 'boolean', description: '是否后台运行，默认 false' },
      width: { type: 'integer', minimum: 320, maximum: 3840, description: '窗口宽度，默认 1280' },
      height: { type: 'integer', minimum: 320, maximum: 2160, description: '窗口高度，默认 900' },
      userAgent: { type: 'string', description: '自定义 User-Agent' },
      waitUntil: WAIT,
    },
    [],
  ),
  (a) =>
    coreInvoke('browser_create_session', {
      sessionId: trimmed(a.sessionId) || `browser_${Date.now()}_${randomTail()}`,
      url: trimmed(a.url) || null,
      headless: a.headless === true,
      width: a.width ?? 1280,
      height: a.height ?? 900,
      userAgent: trimmed(a.userAgent) || null,
      waitUntil: a.waitUntil ?? 'domcontentloaded',
      // The agent's sessions open only what the web-page address guard allows (no file:, no
      // loopback or private addresses), and so does every page and request of them.
      guarded: true,
    }),
  (id, line) => `浏览器会话 [${id}] 已创建：${line}`,
)

export const browserNavigateTool = pageTool(
  'browser_navigate',
  '让已有浏览器会话跳转到指定 URL。跳转后通常继续调用 browser_snapshot 读取页面结构。',
  schema({ sessionId: SESSION, url: { type: 'string', description: '要打开的 URL' }, waitUntil: WAIT }, ['sessionId', 'url']),
  (a) => coreInvoke('browser_navigate', { sessionId: a.sessionId, url: a.url, ...(a.waitUntil ? { waitUntil: a.waitUntil } : {}), guarded: true }),
  (id, line) => `浏览器 [${id}] 已打开：${line}`,
)

export const browserSnapshotTool = pageTool(
  'browser_snapshot',
  '读取当前页面文本和可交互元素快照。点击或输入前优先调用本工具，并使用返回的 refId 定位元素。',
  schema({ sessionId: SESSION, maxChars: { type: 'integer', minimum: 1000, maximum: 30000, description: '最多返回正文字符数，默认 12000' } }),
  (a) => coreInvoke('browser_snapshot', { sessionId: a.sessionId, ...(a.maxChars === undefined ? {} : { maxChars: a.maxChars }) }),
  (id, line, _a, state) => {
    const elements = Array.isArray(state.elements) ? state.elements : []
    const rows = elements.slice(0, 40).map((e) => `${e.ref ?? ''}: <${e.tag ?? ''}> ${e.text || e.href || e.role || ''}`.trim())
    return [`浏览器 [${id}] 页面快照：${line}`, `可交互元素 ${elements.length} 个`, ...rows].join('\n')
  },
)

export const browserClickTool = pageTool(
  'browser_click',
  '点击浏览器页面元素。优先使用 browser_snapshot 返回的 refId；也可使用 selector、text 或 x/y 坐标。',
  schema({
    sessionId: SESSION, refId: REF, selector: SELECTOR, text: { type: 'string', description: '按可见文本定位元素' },
    exact: { type: 'boolean', description: '文本是否精确匹配' }, x: { type: 'number', description: '点击位置 x 坐标' }, y: { type: 'number', description: '点击位置 y 坐标' },
  }),
  (a) => coreInvoke('browser_click', a),
  (id, line) => `浏览器 [${id}] 已点击：${line}`,
)

export const browserTypeTool = pageTool(
  'browser_type',
  '向浏览器页面输入文本。优先使用 browser_snapshot 返回的 refId 定位输入框，默认会先清空原内容。',
  schema(
    { sessionId: SESSION, refId: REF, selector: SELECTOR, text: { type: 'string', description: '要输入的文本' }, clear: { type: 'boolean', description: '是否先清空原内容，默认 true' } },
    ['sessionId', 'text'],
  ),
  (a) => coreInvoke('browser_type', a),
  (id, line) => `浏览器 [${id}] 已输入文本：${line}`,
)

export const browserPressTool = pageTool(
  'browser_press',
  '向浏览器页面发送按键，例如 Enter、Escape、Tab、Meta+A。可先用 refId 或 selector 聚焦元素。',
  schema({ sessionId: SESSION, key: { type: 'string', description: '按键名，例如 Enter、Escape、Tab、Meta+A' }, refId: REF, selector: SELECTOR }, ['sessionId', 'key']),
  (a) => coreInvoke('browser_press', a),
  (id, line, a) => `浏览器 [${id}] 已按下 ${a.key}：${line}`,
)

export const browserScrollTool = pageTool(
  'browser_scroll',
  '滚动浏览器页面。deltaY 为正向下滚动，负数向上滚动。',
  schema({ sessionId: SESSION, deltaX: { type: 'number', description: '水平滚动距离，默认 0' }, deltaY: { type: 'number', description: '垂直滚动距离，默认 700' } }),
  (a) => coreInvoke('browser_scroll', a),
  (id, line) => `浏览器 [${id}] 已滚动：${line}`,
)

const NAME_UNSAFE = /[\\/:*?"<>|#%&{}$!'@+=`~]/g

/** The screenshot's file name: a safe form of the page's title, url or session id, and the time. */
export function screenshotFileName(state: PageState, sessionId: string, now = Date.now()): string {
  const base = [state.title, state.url, sessionId].map(trimmed).find(Boolean) || 'browser-screenshot'
  const name =
    base
      .replace(/^https?:\/\//i, '')
      .replace(NAME_UNSAFE, '-')
      .replace(/\s+/g, '-')
      .replace(/-+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 72) || 'browser-screenshot'
  return `${name}-${now}.png`
}

export const base64Size = (data: string): number => Math.floor((data.length * 3) / 4) - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0)

export const browserScreenshotTool: ToolDefinition = {
  name: 'browser_screenshot',
  description: '截取浏览器当前页面。截图会保存为会话图片；打开工作空间时会同步落盘到工作目录。',
  scopes: ['agent'],
  inputSchema: schema({
    sessionId: SESSION,
    fullPage: { type: 'boolean', description: '是否截取整页，默认 false' },
    includeBase64: { type: 'boolean', description: '结果中是否附带 base64 图片数据，默认 false' },
  }),
  ...builtinConfirmation('browser_screenshot'),
  execute: (args: { sessionId: string; fullPage?: boolean; includeBase64?: boolean }) =>
    desktopOnly(OUTSIDE, async (): Promise<ToolResult> => {
      const state = ((await coreInvoke('browser_screenshot', { sessionId: args.sessionId, fullPage: args.fullPage === true })) ?? {}) as PageState
      const id = idOf(state, trimmed(args.sessionId))
      const { base64: rawData, ...page } = state
      const data = typeof rawData === 'string' ? rawData.trim() : ''
      const result: Record<string, unknown> = { ...page, base64Length: data.length }
      let savedPath = ''
      if (data) {
        const type = trimmed(state.mimeType) || 'image/png'
        const name = screenshotFileName(state, id)
        const file: Record<string, unknown> = {
          name, size: base64Size(data), type, content: `[浏览器截图：${name}]`, dataUrl: `data:${type};base64,${data}`, mediaKind: 'image',
        }
        try {
          const saved = (await coreInvoke('workspace_save_attachment_data', { base64: data, fileName: name })) as {
            absolutePath?: string; path?: string; bytesWritten?: number
          }
          file.filePath = saved.absolutePath
          file.workspacePath = saved.path
          if (saved.bytesWritten) file.size = saved.bytesWritten
          savedPath = saved.path ?? ''
        } catch {
          // No project open: the picture stays in the result only.
        }
        result.screenshotFile = file
        if (args.includeBase64 === true) result.base64 = data
      }
      return {
        ok: true,
        data: result,
        displayText: savedPath ? `浏览器 [${id}] 已截图并保存：${savedPath}` : `浏览器 [${id}] 已截图：${pageLine(state, id)}`,
      }
    }),
}

export const browserCloseSessionTool: ToolDefinition = {
  name: 'browser_close_session',
  description: '关闭浏览器自动化会话并释放浏览器进程。任务完成后应调用本工具。',
  scopes: ['agent'],
  inputSchema: schema({ sessionId: SESSION }),
  ...builtinConfirmation('browser_close_session'),
  execute: (args: { sessionId: string }) =>
    desktopOnly(OUTSIDE, async () => {
      await coreInvoke('browser_close_session', { sessionId: args.sessionId })
      return { ok: true, data: { sessionId: args.sessionId }, displayText: `浏览器会话 [${args.sessionId}] 已关闭` }
    }),
}

export const browserTools: ToolDefinition[] = [
  browserCreateSessionTool, browserNavigateTool, browserSnapshotTool, browserClickTool, browserTypeTool, browserPressTool,
  browserScrollTool, browserScreenshotTool, browserCloseSessionTool,
]
