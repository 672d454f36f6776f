// Typesetting: Markdown → article HTML → themed → WeChat-ready HTML.
export { createRenderer, type ArticleRenderer, type RendererOptions, type LinkCitation } from './renderer'
export { renderMarkdown, postProcessHtml, generatePureHTML, numberHeadings, type TitleEntry } from './pipeline'
export { estimateReadingTime, type ReadingTime } from './readingTime'
export { sanitizeArticleHtml } from './sanitize'
export {
  COMMON_LANGUAGES,
  defaultHighlighter,
  hasHighlightLanguage,
  registerHighlightLanguage,
  loadAndRegisterLanguage,
  highlightAndFormatCode,
  highlightCodeBlock,
  highlightPendingBlocks,
} from './highlight'
export { useRenderStore } from './renderStore'
export { getTypesettingSettings, type TypesettingSettings } from './settings'
export { ensureMermaidReady, initializeMermaid } from './extensions/mermaid'
export { setMathTypesetter, type MathTypesetter } from './extensions/math'
export {
  applyThemeStyles,
  injectThemeRepositoryPreviews,
  removeThemeRepositoryPreviews,
  THEME_UPDATED_EVENT,
  composeThemeCss,
  scopeThemeCss,
  foldCalc,
  primaryRgb,
  themeInjector,
  type ThemeStyleRequest,
  type ThemeVariables,
} from './themeCss'
export { BUILTIN_THEMES, BUILTIN_THEME_IDS, builtinThemeCss } from './themes'
export { CODE_BLOCK_THEMES, DEFAULT_CODE_THEME, codeThemeValue, linkCodeTheme } from './codeThemes'
export { generateWeChatInlineHtml, processClipboardContent, solveWeChatImage } from './wechat/inline'
export { appendCaldoraPublishWatermark } from './wechat/watermark'
export { useThemeStore, usePublishWatermarkEnabled, normalizeThemeId } from './themeStore'
export { useCssEditorStore, type CssScheme, type CssContentConfig, type SchemeResult } from './cssEditorStore'
export * from './styleOptions'
export { CSS_SCHEME_TEMPLATE } from './cssTemplate'
export { loadMathTypesetter, createMathTypesetter, mayContainMath, prepareMathFor } from './extensions/mathTypesetter'
export { inlineLocalImages, hasLocalImages, clearLocalImageCache, type ReadBinaryFile } from './localImages'
export { DEFAULT_CONTENT } from './sampleArticle'
