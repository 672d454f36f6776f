// " 上传图片 " opens the upload dialog of the area that owns the image hosts, once it has handed
// its opener over; until then it picks a file for the same upload.

let openDialog: (() => void) | null = null

export function provideUploadDialog(open: (() => void) | null): void {
  openDialog = open
}

/** Opens the upload dialog; false when no area supplied one. */
export function openUploadDialog(): boolean {
  if (!openDialog) return false
  openDialog()
  return true
}
