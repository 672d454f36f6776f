// 茉莉: coloured headings instead of blocks.
export default `
:root {
  --text-color: #333333;
}
h1, h3 {
  color: var(--md-primary-color);
}
h1 {
  border-bottom: none;
}
h2 {
  display: block;
  text-align: left;
  margin-left: 8px;
  color: var(--md-primary-color);
  background: transparent;
  border-bottom: 2px solid var(--md-primary-color);
  padding: 0 0 4px;
}
h3 {
  border-left: none;
  padding-left: 0;
}
p {
  font-weight: 300;
  color: var(--text-color);
}
li {
  color: var(--text-color);
}
`
