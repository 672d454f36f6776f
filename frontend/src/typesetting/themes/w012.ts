// 绣球: a heading that glows out of mist.
export default `
h2 {
  color: var(--md-primary-color);
  background: transparent;
  font-weight: 800;
  text-shadow: 0 8px 16px currentColor;
}
h3 {
  border-left-color: rgba(var(--md-primary-rgb), 0.6);
}
`
