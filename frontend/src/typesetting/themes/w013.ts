// 梅花: poetic and minimal.
export default `
.md-container {
  background: #f8f7f5;
  padding: 12px 8px;
}
h1, h2, h3 {
  font-weight: 300;
  color: #24313e;
  background: transparent;
  border: none;
  padding: 0;
}
h1 {
  font-size: 28px;
}
h2 {
  font-size: 22px;
  color: var(--md-primary-color);
}
h3 {
  font-size: 18px;
}
p {
  font-weight: 300;
  color: #2c3e50;
}
blockquote {
  background: transparent;
  border-left: 3px solid #c1d1db;
}
`
