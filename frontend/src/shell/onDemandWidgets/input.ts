// Naive's input, for fields shown on demand (a rename, a dialog's search): its code and styles
// stay out of the pages' first frame.
export { NInput } from 'naive-ui'
