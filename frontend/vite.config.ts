/// <reference types="node" />
import { createHash } from 'node:crypto'
import { fileURLToPath } from 'node:url'
import { buildSync } from 'esbuild'
import { defineConfig, type Plugin } from 'vite'
import type { OutputBundle, OutputChunk } from 'rollup'
import vue from '@vitejs/plugin-vue'
import { firstViewGuard } from './scripts/first-view-guard.mjs'
import { idleParsing } from './scripts/idle-parse.mjs'
import { markdownReuse } from './scripts/markdown-reuse.mjs'

const EARLY_ENTRY = fileURLToPath(new URL('./src/shell/bootstrap/early-main.ts', import.meta.url))
const EARLY_DEV_PATH = '/static/js/md-bootstrap.js'

// The early bootstrap (dark mode, error reporting, recovery, watchdog) must run before any
// module, as a classic script from the application's own origin, so it is bundled on its own.
function bundleEarly(): string {
  const out = buildSync({
    entryPoints: [EARLY_ENTRY],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    minify: true,
    write: false,
    legalComments: 'none',
  })
  return out.outputFiles[0]!.text
}

function earlyBootstrap(): Plugin {
  let fileName = EARLY_DEV_PATH.slice(1)
  let isBuild = false
  return {
    name: 'caldora-early-bootstrap',
    configResolved(config) {
      isBuild = config.command === 'build'
    },
    buildStart() {
      if (!isBuild) return
      const code = bundleEarly()
      const hash = createHash('sha256').update(code).digest('base64url').slice(0, 8)
      fileName = `static/js/md-bootstrap-${hash}.js`
      this.emitFile({ type: 'asset', fileName, source: code })
    },
    configureServer(server) {
      server.middlewares.use(EARLY_DEV_PATH, (_req, res) => {
        res.setHeader('Content-Type', 'text/javascript')
        res.end(bundleEarly())
      })
    },
    transformIndexHtml() {
      return [{ tag: 'script', attrs: { src: `/${fileName}` }, injectTo: 'head' }]
    },
  }
}

const EDITOR_VIEW = fileURLToPath(new URL('./src/editor/EditorPage.vue', import.meta.url))
const EDITOR_MODULES_META = 'caldora-editor-modules'
const AGENT_VIEW = fileURLToPath(new URL('./src/ai-page/CreationPage.vue', import.meta.url))
const AGENT_MODULES_META = 'caldora-agent-modules'
// Besides the view, a start with handed documents imports these at once: the listener that hears
// them (main.ts) and the editor's action runner (App.vue). Fetched only when imported, they came
// after the view's modules and held up the view's own evaluation.
const HANDED_START_MODULES = [
  fileURLToPath(new URL('./src/editor/documents/startup.ts', import.meta.url)),
  fileURLToPath(new URL('./src/editor/actions/runner.ts', import.meta.url)),
]

type ChunkWithCss = OutputChunk & { viteMetadata?: { importedCss: Set<string> } }

// What a start with handed documents loads beside the entry chunk, in load order: the editor
// view's chunks and those of HANDED_START_MODULES that the entry chunk does not already hold,
// then their style sheets. The early bootstrap fetches them while the entry module loads (see
// preloadEditorForDocuments); a style sheet already in the page is one the view's import does not
// wait for, and one repaint fewer before the editor shows. The same for the AI page, where every
// other start lands (preloadAgentView).
function viewModules(bundle: OutputBundle, viewId: string, alsoLoaded: readonly string[]): string[] {
  const chunks = Object.values(bundle).filter((c): c is ChunkWithCss => c.type === 'chunk')
  const closure = (start: OutputChunk | undefined, seen: string[] = []): string[] => {
    const visit = (name: string) => {
      if (seen.includes(name)) return
      seen.push(name)
      const chunk = bundle[name]
      if (chunk?.type === 'chunk') chunk.imports.forEach(visit)
    }
    if (start) visit(start.fileName)
    return seen
  }
  // By its modules: a chunk that holds a second dynamic entry besides the view has no facade.
  const holding = (id: string) => chunks.find((c) => c.moduleIds.includes(id))
  const entry = new Set(closure(chunks.find((c) => c.isEntry)))
  const view = holding(viewId)
  if (!view) return []
  const names = closure(view)
  for (const id of alsoLoaded) {
    const chunk = holding(id)
    if (!chunk) throw new Error(`${id} is in no chunk of the build`)
    closure(chunk, names)
  }
  const modules = names.filter((name) => !entry.has(name))
  const sheets = new Set<string>()
  for (const name of modules) for (const sheet of (bundle[name] as ChunkWithCss).viteMetadata?.importedCss ?? []) sheets.add(sheet)
  return [...modules, ...sheets]
}

function editorPreloadList(): Plugin {
  return {
    name: 'caldora-editor-preload-list',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle) return []
        const editor = viewModules(ctx.bundle, EDITOR_VIEW, HANDED_START_MODULES)
        if (!editor.length) throw new Error('the editor view has no chunk of its own')
        const agent = viewModules(ctx.bundle, AGENT_VIEW, [])
        if (!agent.length) throw new Error('the AI page has no chunk of its own')
        // Before the early bootstrap, which reads them while the page is parsed.
        return [
          { tag: 'meta', attrs: { name: EDITOR_MODULES_META, content: editor.map((m) => `/${m}`).join(' ') }, injectTo: 'head-prepend' },
          { tag: 'meta', attrs: { name: AGENT_MODULES_META, content: agent.map((m) => `/${m}`).join(' ') }, injectTo: 'head-prepend' },
        ]
      },
    },
  }
}

export default defineConfig({
  plugins: [
    vue(),
    earlyBootstrap(),
    editorPreloadList(),
    idleParsing({ standIn: fileURLToPath(new URL('./src/editor/codemirror/idleCallback.ts', import.meta.url)) }),
    markdownReuse(),
    // What the entry and the editor page load at start, nothing that only a later action needs.
    firstViewGuard({
      roots: [fileURLToPath(new URL('./src/main.ts', import.meta.url)), EDITOR_VIEW],
      forbidden: [
        /\/node_modules\/(juice|cheerio|parse5|yaml|marked|dompurify|prettier|mermaid|katex|mathjax-full|cytoscape|fflate|html-to-image|ajv|ai|@ai-sdk|@antv|@xterm)\//,
        // The highlighter itself; the code themes' style sheet addresses are fine.
        /\/node_modules\/highlight\.js\/(es|lib)\//,
        // Languages inside fenced code, completion and search load after the editor shows.
        /\/node_modules\/@codemirror\/(lang-css|lang-html|lang-javascript|autocomplete|search)\//,
      ],
      base: fileURLToPath(new URL('./src/', import.meta.url)),
    }),
  ],
  base: '/',
  // The editor's render worker imports the typesetter, which splits into chunks.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    target: 'es2022',
    emptyOutDir: true,
    rollupOptions: {
      output: {
        entryFileNames: 'static/js/md-[name]-[hash].js',
        chunkFileNames: 'static/js/md-[name]-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? ''
          if (name.endsWith('.css')) return 'static/css/md-[name]-[hash][extname]'
          return 'assets/[name]-[hash][extname]'
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // CI runs on two loaded cores; a slow machine must not turn into a failed test.
    testTimeout: 30000,
    hookTimeout: 30000,
    setupFiles: ['./vitest.setup.ts'],
    // The infographic renderer's packages mix module formats that Node alone cannot join.
    server: { deps: { inline: [/@antv\//] } },
  },
})
