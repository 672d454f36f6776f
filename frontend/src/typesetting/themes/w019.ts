// 山茶: business headings in the primary colour.
export default `
h1 {
  font-size: calc(var(--md-font-size) * 2);
  color: var(--md-primary-color);
  border-bottom: none;
}
h2 {
  font-size: calc(var(--md-font-size) * 1.75);
  color: var(--md-primary-color);
  background: transparent;
}
h3 {
  font-size: calc(var(--md-font-size) * 1.5);
  color: var(--md-primary-color);
  border-left: 4px solid var(--md-primary-color);
  padding-bottom: 4px;
  border-bottom: 2px solid transparent;
  border-image: linear-gradient(90deg, var(--md-primary-color), rgba(255, 0, 0, 0)) 1;
}
blockquote {
  font-style: italic;
  color: #666;
  background: #f4f4f5;
  border-left-color: #c0c4cc;
}
blockquote > p {
  color: #666;
}
hr {
  border-color: #ebeef5;
  border-top-width: 1px;
  transform: none;
}
`
