// The two choices both image-host views store: the host uploads go to, and compression. Each says
// when it could not be stored; a stored host change says so too.

import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import type { ImageHostEnv } from '../../services/images/env'
import { COMPRESSION_KEY, IMAGE_HOST_KEY } from '../../services/images/hostChoice'

export async function storeHostChoice(env: ImageHostEnv, host: string): Promise<boolean> {
  try {
    await env.setItem(IMAGE_HOST_KEY, host)
    toast.success('图床已切换')
    return true
  } catch (error) {
    toast.error(errorMessage(error))
    return false
  }
}

export async function storeCompression(env: ImageHostEnv, on: boolean): Promise<boolean> {
  try {
    await env.setItem(COMPRESSION_KEY, on ? 'true' : 'false')
    return true
  } catch (error) {
    toast.error(errorMessage(error))
    return false
  }
}
