// 黑玫瑰: gothic, with its own colour variables.
export default `
:root {
  --bg-color: #fcfcfc;
  --text-color: #111;
  --border-color: #ddd;
  --blockquote-color: #6f6f6f;
}
.dark .md-container {
  --bg-color: #1a1a1a;
  --text-color: #e8e8e8;
  --border-color: #444;
  --blockquote-color: #a8a8a8;
}
.md-container {
  background: var(--bg-color);
  color: var(--text-color);
}
h1, h2 {
  text-transform: uppercase;
  text-align: center;
  font-weight: normal;
  color: var(--text-color);
  background: transparent;
}
h1 {
  font-size: 2.827rem;
  border-bottom: none;
}
h2 {
  font-size: 1.999rem;
  padding-bottom: 6px;
  border-bottom: 2px solid var(--md-primary-color);
}
h3 {
  font-size: 1.413rem;
  font-family: "Cloister Black", "Old English Text MT", "UnifrakturMaguntia", Georgia, serif;
  border-left: none;
  padding-left: 0;
  color: var(--text-color);
}
p, li {
  font-size: 16px;
  text-align: justify;
  color: var(--text-color);
}
blockquote {
  color: var(--blockquote-color);
  background: transparent;
  border-left: 3px solid var(--border-color);
}
blockquote > p {
  color: var(--blockquote-color);
}
th, td {
  border-color: var(--border-color);
}
.markup-highlight {
  background: #ffff99;
  color: var(--text-color);
}
`
