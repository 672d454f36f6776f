// The window's title: the open document's name and the application, so the window list and the
// window manager tell the writer what is open.

import { baseName } from '../../services/names'

export const APPLICATION_NAME = 'Caldora'

export function documentWindowTitle(path: string | null): string {
  const name = path ? baseName(path) : ''
  return name ? `${name} - ${APPLICATION_NAME}` : APPLICATION_NAME
}
