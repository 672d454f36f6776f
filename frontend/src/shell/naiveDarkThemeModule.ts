// Loaded on demand by naiveDarkTheme.ts: the chunk of Naive UI's dark theme.
export { darkTheme } from 'naive-ui'
