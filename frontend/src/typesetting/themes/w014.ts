// 勿忘我: lined notepaper.
export default `
.md-container {
  background-color: #fff;
  background-image: linear-gradient(transparent 24px, #e3eaf2 25px);
  background-size: 100% 25px;
}
h2 {
  background: transparent;
  color: hsl(var(--foreground));
}
h2 .md-h2-label {
  text-decoration: underline wavy var(--md-primary-color);
  text-underline-offset: 6px;
}
blockquote {
  background: #fffbe6;
  border-left: 4px solid #3f87a6;
}
`
