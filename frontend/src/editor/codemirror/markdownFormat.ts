// Shift-Alt-F: the document formatted as Markdown, code blocks in known languages formatted too.

const BASE_OPTIONS = {
  parser: 'markdown',
  printWidth: 80,
  tabWidth: 2,
  useTabs: false,
  proseWrap: 'preserve' as const,
  endOfLine: 'lf' as const,
}

export async function formatMarkdown(text: string): Promise<string> {
  const [prettier, markdown, babel, estree, postcss, yaml] = await Promise.all([
    import('prettier/standalone'),
    import('prettier/plugins/markdown'),
    import('prettier/plugins/babel'),
    import('prettier/plugins/estree'),
    import('prettier/plugins/postcss'),
    import('prettier/plugins/yaml'),
  ])
  const plugins = [markdown.default ?? markdown, babel.default ?? babel, estree.default ?? estree, postcss.default ?? postcss, yaml.default ?? yaml]
  try {
    return await prettier.format(text, { ...BASE_OPTIONS, plugins, embeddedLanguageFormatting: 'auto' })
  } catch {
    // A code block that does not parse must not stop the prose from being formatted.
    return prettier.format(text, { ...BASE_OPTIONS, plugins, embeddedLanguageFormatting: 'off' })
  }
}
