// Naive's popselect, drawn on its popover (see popover.ts).
export { NPopselect } from 'naive-ui'
