// Naive's widgets that pages draw only once asked (popups, and the switches inside them), loaded
// after the first view (see deferredPopup.ts), so that a page's first frame waits for none of their
// code. One module a widget: each loads in a task of its own. The popover goes first; the others
// are built on it.
export { NPopover, NTooltip } from 'naive-ui'
