// Service addresses of the built-in model providers. They are settings of this build, kept
// in one place; a user changes them per provider in the provider settings.

export const PROVIDER_ORIGINS = {
  deepseek: 'https://api.deepseek.com',
  openai: 'https://api.openai.com',
  dashscope: 'https://dashscope.aliyuncs.com',
  zhipu: 'https://open.bigmodel.cn',
  moonshot: 'https://api.moonshot.cn',
  minimax: 'https://api.minimaxi.com',
  gemini: 'https://generativelanguage.googleapis.com',
  anthropic: 'https://api.anthropic.com',
  xai: 'https://api.x.ai',
  ollama: 'http://127.0.0.1:11434',
} as const

/** Where the provider icons `<icon>.svg` are served; empty means no icons are fetched. */
export const PROVIDER_ICON_BASE = ''
