// 黑郁金香: geek black.
export default `
:root {
  --md-primary: #000000;
  --md-text-color: #333333;
  --md-blockquote-bg: #f2f2f2;
  --md-code-bg: #f6f6f6;
}
.dark .md-container {
  --md-text-color: #dddddd;
  --md-blockquote-bg: #2b2b2b;
  --md-code-bg: #2a2a2a;
}
p, li {
  color: var(--md-text-color);
}
h1 {
  color: var(--md-text-color);
}
h2 {
  display: inline-block;
  margin-left: 0;
  color: #fff;
  background: #000;
  border-radius: 0 8px 90px 0;
  padding: 0.2em 2em 0.2em 0.8em;
}
h3 {
  border-left: none;
  padding-left: 0;
  padding-bottom: 4px;
  border-bottom: 3px solid var(--md-primary-color);
  box-shadow: 0 5px 0 rgba(var(--md-primary-rgb), 0.25);
  display: inline-block;
}
strong {
  font-weight: 800;
}
blockquote {
  background: var(--md-blockquote-bg);
  border-left-color: #000;
}
code {
  background: var(--md-code-bg);
  color: #c7254e;
}
.markup-highlight {
  background: #fff8e1;
  color: var(--md-text-color);
}
`
