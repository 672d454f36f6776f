// Naive's switch, for the popups' content (see popover.ts).
export { NSwitch } from 'naive-ui'
