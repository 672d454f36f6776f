/** The format keys as this system names them: Option is a macOS key. */
export function formatKeyHint(userAgent: string): string {
  return /mac/i.test(userAgent) ? '按 Alt/Option + Shift + F 可格式化' : '按 Alt + Shift + F 可格式化'
}

/** What a new custom CSS scheme starts with. */
export const CSS_SCHEME_TEMPLATE = `/**
 * ${formatKeyHint(typeof navigator === 'undefined' ? '' : navigator.userAgent)}
 * 如需使用主题色，请使用 var(--md-primary-color) 代替颜色值
 * 如：color: var(--md-primary-color);
 * 新主题系统已全面支持 CSS 写法，你可以 F12 打开控制台查看具体的类名及标签
 */

/* ==================== 变量 ==================== */
:root {
}

/* ==================== 容器 ==================== */
.md-container {
}

/* ==================== 标题 ==================== */
h1 {
}

h2 {
}

h3 {
}

h4 {
}

h5 {
}

h6 {
}

/* ==================== 段落与文字 ==================== */
p {
}

strong {
}

em {
}

/* ==================== 引用 ==================== */
blockquote {
}

blockquote > p {
}

/* ==================== 行内代码 ==================== */
code {
}

/* ==================== 代码块 ==================== */
pre.code__pre,
.hljs.code__pre {
}

pre.code__pre > code,
.hljs.code__pre > code {
}

/* ==================== 列表 ==================== */
ol {
}

ul {
}

li {
}

/* ==================== 表格 ==================== */
table {
}

thead {
}

th {
}

td {
}

/* ==================== 图片与分隔线 ==================== */
img {
}

hr {
}

figure {
}

figcaption {
}

/* ==================== 公式 ==================== */
.katex-inline {
}

.katex-block {
}

/* ==================== 标记 ==================== */
/* 高亮 ==文本== */
.markup-highlight {
}

/* 下划线 ++文本++ */
.markup-underline {
}

/* 波浪线 ~文本~ */
.markup-wavyline {
}

/* ==================== 提示块 ==================== */
.alert-title-note {
}

.alert-title-tip {
}

.alert-title-info {
}

.alert-title-important {
}

.alert-title-warning {
}

.alert-title-caution {
}

.alert-icon-note {
}

.alert-icon-tip {
}

.alert-icon-info {
}

.alert-icon-important {
}

.alert-icon-warning {
}

.alert-icon-caution {
}
`
