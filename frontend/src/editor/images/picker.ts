// " 上传图片 ": images picked from disk go the same way as pasted ones.

import { uploadImageFiles, type UploadDeps, type UploadTarget } from '../../services/images/upload'

const IMAGE_TYPES = 'image/png,image/jpeg,image/gif,.png,.jpg,.jpeg,.gif'

/** Opens the system's file picker for one image; resolves with the picked files (none when cancelled). */
export function pickImageFiles(doc: Document = document): Promise<File[]> {
  return new Promise((resolve) => {
    const input = doc.createElement('input')
    input.type = 'file'
    input.accept = IMAGE_TYPES
    input.hidden = true
    const done = (files: File[]) => {
      input.remove()
      resolve(files)
    }
    input.addEventListener('change', () => done(Array.from(input.files ?? [])))
    input.addEventListener('cancel', () => done([]))
    doc.body.append(input)
    input.click()
  })
}

/** Picks an image and uploads it to the chosen host, inserting its address like a pasted one. */
export async function pickAndUploadImage(target: UploadTarget, deps: UploadDeps & { pick?: () => Promise<File[]> } = {}): Promise<void> {
  const files = await (deps.pick ?? pickImageFiles)()
  if (files.length > 0) await uploadImageFiles(files.slice(0, 1), target, deps)
}
