// Naive's widgets that pages draw only once asked (popups, and the switches inside them): one
// module, loaded after the first view (see deferredPopup.ts), so that a page's first frame waits
// for none of their code.
export { NDropdown, NPopover, NPopselect, NSwitch, NTooltip } from 'naive-ui'
