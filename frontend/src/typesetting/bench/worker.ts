// The benchmark's render worker: the live preview's block render, as the application's worker runs it.
import { createRenderer } from '../renderer'
import { renderArticleBlocks, type BlocksReply, type BlocksRequestMessage } from '../blockRender'

const renderer = createRenderer()
const scope = globalThis as unknown as { onmessage: ((e: MessageEvent<BlocksRequestMessage>) => void) | null; postMessage(m: BlocksReply): void }
scope.onmessage = ({ data }) => {
  try {
    scope.postMessage({ type: 'blocks', requestId: data.requestId, article: renderArticleBlocks(renderer, data.content, data.options) })
  } catch (error) {
    scope.postMessage({ type: 'error', requestId: data.requestId, message: String(error) })
  }
}
