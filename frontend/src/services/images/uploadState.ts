// The state of the image upload, apart from the upload itself, so the editor and the progress bar
// read it without loading the image hosts' code.
import { reactive } from 'vue'

/** One upload at a time; `progress` is 0 while no bar is shown. */
export const imageUpload = reactive({ busy: false, progress: 0 })
