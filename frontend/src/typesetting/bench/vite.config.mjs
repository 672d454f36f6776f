import { defineConfig } from 'vite'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  root: fileURLToPath(new URL('../../..', import.meta.url)),
  base: './',
  logLevel: 'warn',
  // The render worker imports the typesetter, which splits into chunks.
  worker: { format: 'es' },
  build: {
    target: 'es2022',
    outDir: fileURLToPath(new URL('../../../node_modules/.cache/typeset-bench', import.meta.url)),
    emptyOutDir: true,
    chunkSizeWarningLimit: 10000,
    rollupOptions: { input: `${here}index.html` },
  },
})
