// A short article that shows every element a theme styles; the theme repository previews it.
export const DEFAULT_CONTENT = `# 一级标题：写给公众号的排版

这是一段正文。好的排版让读者**专注内容**，也让*重点*一眼可见；行内代码写作 \`const a = 1\`，链接写作 [Caldora](https://caldora.app)。

## 二级标题：段落与引用

> 引用块适合放一句值得停下来读的话。

正文的第二段，用来观察段落间距、行高和字间距的效果。==高亮文本==、++下划线++ 与 ~波浪线~ 也会跟随主题色。

### 三级标题：列表

- 无序列表第一项
- 无序列表第二项
  - 嵌套的一项

1. 有序列表第一项
2. 有序列表第二项

#### 四级标题：代码与表格

\`\`\`js
function greet(name) {
  return \`你好，\${name}\`
}
\`\`\`

| 名称 | 说明 |
| --- | --- |
| 主题 | 文章的整体风格 |
| 主题色 | 标题与强调的颜色 |

> [!TIP]
> 提示块会用自己的图标和颜色。

---

文章到这里就结束了。
`
