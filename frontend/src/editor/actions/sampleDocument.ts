// The article " 重置文档 " puts into the editor: a short tour of what the typesetting understands.

export const SAMPLE_DOCUMENT = `# 欢迎使用 Caldora

在左侧用 Markdown 写作，右侧即时看到排版后的公众号文章。写完后点击「复制到公众号」，粘贴到公众号后台即可。

## 常用格式

- **加粗**、*斜体*、~~删除线~~、<u>下划线</u>和 \`行内代码\`
- 链接：[Markdown 语法说明](https://commonmark.org/help/)
- 输入 \`/\` 打开指令面板，输入 \`/w7/\` 可直接切换主题

> 引用块适合放摘录、注释或一句想强调的话。

1. 有序列表的第一项
2. 第二项

## 代码与公式

\`\`\`js
function greet(name) {
  return \`你好，\${name}\`
}
\`\`\`

行内公式 $E = mc^2$，块级公式：

$$
\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}
$$

## 表格

| 功能 | 快捷键 |
| --- | --- |
| 保存 | Ctrl + S |
| 复制到公众号 | Ctrl + Shift + C |

---

祝写作愉快！
`
