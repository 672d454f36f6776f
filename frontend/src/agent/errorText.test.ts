// @vitest-environment node
import { APICallError, InvalidToolInputError, JSONParseError, NoSuchToolError, RetryError, TypeValidationError } from 'ai'
import { describe, expect, it } from 'vitest'
import { CancelledError } from './errors'
import { describeModelFailure, ModelCallError, modelErrorText } from './errorText'

const kimi = { label: 'Kimi', url: 'https://api.moonshot.test/v1/chat/completions' }
const apiError = (o: { statusCode?: number; message: string; responseBody?: string }) =>
  new APICallError({ url: kimi.url, requestBodyValues: {}, isRetryable: false, ...o })
const badJson = new JSONParseError({ text: '{"choices": [', cause: new SyntaxError('Unexpected end') })

describe('the writer reads Chinese, with the service and where it helps its host and status', () => {
  it.each<[string, unknown, string]>([
    ['an answer that is not JSON', apiError({ statusCode: 200, message: 'Invalid JSON response', responseBody: 'data: {"x":1}' }),
      'Kimi 的回答无法解析（api.moonshot.test，HTTP 200）：不是有效的 JSON'],
    ['a fetch of the engine that failed', new TypeError('Load failed'), '与 Kimi 的网络连接失败或中断（api.moonshot.test）'],
    ['a fetch of node that was cut', new TypeError('terminated'), '与 Kimi 的网络连接失败或中断（api.moonshot.test）'],
    ['a malformed event-stream line', badJson, 'Kimi 返回了无法解析的数据（api.moonshot.test）'],
    ['a chunk of the wrong shape', new TypeValidationError({ value: { a: 1 }, cause: new Error('x') }), 'Kimi 返回的数据格式不符合预期（api.moonshot.test）'],
    ['an English refusal of the service', apiError({ statusCode: 401, message: 'Unauthorized', responseBody: '{"error":{"message":"Invalid Authentication"}}' }),
      'Kimi 返回错误（api.moonshot.test，HTTP 401）：Invalid Authentication'],
    ['a Chinese refusal of the service, as it is', apiError({ statusCode: 400, message: 'Bad Request', responseBody: '{"error":{"message":"余额不足"}}' }), '余额不足'],
    ['an error page', apiError({ statusCode: 502, message: 'Bad Gateway', responseBody: '<html><body>nginx</body></html>' }),
      'Kimi 返回错误（api.moonshot.test，HTTP 502）：Bad Gateway'],
    ['retries used up: the last failure', new RetryError({ message: 'Failed after 3 attempts', reason: 'maxRetriesExceeded', errors: [apiError({ statusCode: 503, message: 'Service Unavailable' })] }),
      'Kimi 返回错误（api.moonshot.test，HTTP 503）：Service Unavailable'],
    ['a tool the run does not offer', new NoSuchToolError({ toolName: 'save_artifact', availableTools: ['search_web'] }), '模型调用了本次不可用的工具 save_artifact'],
    ['tool input that is not JSON', new InvalidToolInputError({ toolName: 'search_web', toolInput: '{', cause: badJson }), '模型给工具 search_web 的参数不是有效的 JSON'],
    ['tool input of the wrong shape', new InvalidToolInputError({ toolName: 'search_web', toolInput: '{}', cause: new TypeValidationError({ value: {}, cause: new Error('query') }) }),
      '模型给工具 search_web 的参数不符合要求'],
    ['tool input the tool\'s own check refused', new InvalidToolInputError({ toolName: 'read_workspace_file', toolInput: '{}', cause: new TypeValidationError({ value: {}, cause: new Error('path 为必填项') }) }),
      '模型给工具 read_workspace_file 的参数不符合要求：path 为必填项'],
    ['the texts alone, as they arrive through the event stream', new Error("Model tried to call unavailable tool 'x'. No tools are available."), '模型调用了本次不可用的工具 x'],
    ['a Chinese message of our own, as it is', new Error('模型 deepseek-v4-flash 的 API 密钥未配置'), '模型 deepseek-v4-flash 的 API 密钥未配置'],
    ['nothing at all', {}, 'AI 请求失败'],
  ])('%s', (_what, error, text) => expect(modelErrorText(error, kimi)).toBe(text))

  it('names the host where the label is unknown, and a plain "模型服务" where nothing is', () => {
    expect(modelErrorText(new TypeError('Failed to fetch'), { url: 'http://127.0.0.1:9/v1' })).toBe('与 127.0.0.1:9 的网络连接失败或中断')
    expect(modelErrorText(new TypeError('Failed to fetch'))).toBe('与 模型服务 的网络连接失败或中断')
  })

  it('a described failure keeps its cause; a cancellation stays one', () => {
    const cause = new TypeError('Load failed')
    const described = describeModelFailure(cause, kimi)
    expect(described).toBeInstanceOf(ModelCallError)
    expect([described.message, described.cause]).toEqual(['与 Kimi 的网络连接失败或中断（api.moonshot.test）', cause])
    expect(describeModelFailure(described, kimi)).toBe(described)
    expect(describeModelFailure(new CancelledError()).message).toBe('CREATION_CANCELLED')
  })
})
