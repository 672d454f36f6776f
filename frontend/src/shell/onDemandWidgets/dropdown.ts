// Naive's dropdown, drawn on its popover (see popover.ts).
export { NDropdown } from 'naive-ui'
