/// <reference types="node" />
import { createHash } from 'node:crypto'
import { fileURLToPath } from 'node:url'
import { buildSync } from 'esbuild'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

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

export default defineConfig({
  plugins: [vue(), earlyBootstrap()],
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
    // The infographic renderer's packages mix module formats that Node alone cannot join.
    server: { deps: { inline: [/@antv\//] } },
  },
})
