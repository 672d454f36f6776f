// Typesetting: Markdown → article HTML → themed → WeChat-ready HTML.
// Only what the editor's first view needs is here. The parser (./renderer, ./pipeline), the
// highlighter (./highlight), the sanitiser (./sanitize) and the WeChat conversion (./wechat/inline)
// are imported from their own modules, dynamically, where they are used.
export type { ArticleRenderer, RendererOptions, LinkCitation } from './renderer'
export { postProcessHtml } from './articleFrame'
export { numberHeadings, type TitleEntry } from './headings'
export { countWriterChars, estimateReadingTime, type ReadingTime } from './readingTime'
export { useRenderStore } from './renderStore'
export { getTypesettingSettings, type TypesettingSettings } from './settings'
export { ensureMermaidReady, initializeMermaid } from './extensions/mermaid'
export type { MathTypesetter } from './extensions/math'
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
export { appendCaldoraPublishWatermark } from './wechat/watermark'
export { useThemeStore, usePublishWatermarkEnabled, normalizeThemeId } from './themeStore'
export { useCssEditorStore, type CssScheme, type CssContentConfig, type SchemeResult } from './cssEditorStore'
export * from './styleOptions'
export { CSS_SCHEME_TEMPLATE } from './cssTemplate'
export { loadMathTypesetter, createMathTypesetter, mayContainMath, prepareMathForBlocks } from './extensions/mathTypesetter'
export { inlineLocalImages, hasLocalImages, clearLocalImageCache, type ReadBinaryFile } from './localImages'
export { DEFAULT_CONTENT } from './sampleArticle'
