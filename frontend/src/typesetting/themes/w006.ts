// 白百合: a black-and-white report.
export default `
.md-container {
  background: #f5f5f5;
  padding: 16px 8px;
}
h1 {
  border: 2px solid #1a1a1a;
  padding: 0.4em 1em;
  color: #1a1a1a;
}
h2 {
  font-size: 3em;
  font-weight: 200;
  letter-spacing: 8px;
  color: #1a1a1a;
  background: transparent;
}
h3 {
  border-left: none;
  padding-left: 0;
  padding-bottom: 4px;
  border-bottom: 2px solid #000;
  color: #1a1a1a;
  display: inline-block;
}
h4, h5, h6, strong {
  color: #1a1a1a;
}
p {
  background: #f3f3f3;
  border: 1px solid #eee;
  border-radius: 4px;
  padding: 0.8em 1em;
}
blockquote {
  border-left-color: #1a1a1a;
  background: #fff;
}
blockquote > p {
  background: transparent;
  border: none;
  padding: 0;
}
.markup-highlight {
  background: #1a1a1a;
}
`
