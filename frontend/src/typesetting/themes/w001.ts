// 玉兰: the base look; every other theme is layered on it.
export default `
h1 {
  display: table;
  padding: 0 1em;
  border-bottom: 2px solid var(--md-primary-color);
  margin: 1.4em auto 0.8em;
  color: hsl(var(--foreground));
  font-size: calc(var(--md-font-size) * 1.2);
  font-weight: bold;
  text-align: center;
}
h2 {
  display: table;
  padding: 0 0.2em;
  margin: 2.2em auto 1em;
  color: #fff;
  background: var(--md-primary-color);
  font-size: calc(var(--md-font-size) * 1.2);
  font-weight: bold;
  text-align: center;
}
h3 {
  padding-left: 8px;
  border-left: 3px solid var(--md-primary-color);
  margin: 2em 8px 0.75em 0;
  color: hsl(var(--foreground));
  font-size: calc(var(--md-font-size) * 1.1);
  font-weight: bold;
  line-height: 1.2;
}
h4 {
  margin: 2em 8px 0.5em;
  color: var(--md-primary-color);
  font-size: calc(var(--md-font-size) * 1);
  font-weight: bold;
}
h5 {
  margin: 1.5em 8px 0.5em;
  color: var(--md-primary-color);
  font-size: calc(var(--md-font-size) * 1);
  font-weight: bold;
}
h6 {
  margin: 1.5em 8px 0.5em;
  font-size: calc(var(--md-font-size) * 1);
  color: var(--md-primary-color);
}
p {
  margin: 1.5em 8px;
  letter-spacing: 0.1em;
  color: hsl(var(--foreground));
}
blockquote {
  font-style: normal;
  padding: 1em;
  border-left: 4px solid var(--md-primary-color);
  border-radius: 6px;
  color: hsl(var(--foreground));
  background: var(--blockquote-background);
  margin-bottom: 1em;
}
blockquote > p {
  display: block;
  font-size: 1em;
  letter-spacing: 0.1em;
  color: hsl(var(--foreground));
  margin: 0;
}
.alert-title-note, .alert-title-tip, .alert-title-info, .alert-title-important, .alert-title-warning, .alert-title-caution {
  display: flex;
  align-items: center;
  gap: 0.5em;
  margin-bottom: 0.5em;
}
.alert-title-note { color: #478be6; }
.alert-title-tip { color: #57ab5a; }
.alert-title-info { color: #93c5fd; }
.alert-title-important { color: #986ee2; }
.alert-title-warning { color: #c69026; }
.alert-title-caution { color: #e5534b; }
.alert-icon-note { fill: #478be6; }
.alert-icon-tip { fill: #57ab5a; }
.alert-icon-info { fill: #93c5fd; }
.alert-icon-important { fill: #986ee2; }
.alert-icon-warning { fill: #c69026; }
.alert-icon-caution { fill: #e5534b; }
pre.code__pre, .hljs.code__pre {
  font-size: 90%;
  border-radius: 8px;
  padding: 0 !important;
  line-height: 1.5;
  margin: 10px 8px;
}
pre.code__pre .code-scroll, .hljs.code__pre .code-scroll {
  overflow-x: auto;
}
pre.code__pre > code, .hljs.code__pre > code {
  display: -webkit-box;
  padding: 0.5em 1em 1em;
  text-indent: 0;
  color: inherit;
  background: none;
  white-space: nowrap;
  margin: 0;
  overflow-x: auto !important;
  overflow-y: hidden !important;
}
img {
  display: block;
  max-width: 100%;
  margin: 0.1em auto 0.5em;
  border-radius: 4px;
}
ol {
  list-style: decimal;
  padding-left: 1em;
  margin-left: 0;
  color: hsl(var(--foreground));
}
ul {
  list-style: disc;
  padding-left: 1em;
  margin-left: 0;
  color: hsl(var(--foreground));
}
li {
  display: list-item;
  margin: 0.2em 8px;
  color: hsl(var(--foreground));
}
.md-list-prefix {
  display: none;
}
p.footnotes {
  margin: 0.5em 8px;
  font-size: 80%;
  color: hsl(var(--foreground));
}
figure {
  margin: 1.5em 8px;
  color: hsl(var(--foreground));
}
figcaption, .md-figcaption {
  text-align: center;
  color: #888;
  font-size: 0.8em;
}
hr {
  border-style: solid;
  border-width: 2px 0 0;
  border-color: rgba(0, 0, 0, 0.1);
  -webkit-transform-origin: 0 0;
  -webkit-transform: scale(1, 0.5);
  transform-origin: 0 0;
  transform: scale(1, 0.5);
  height: 0.4em;
  margin: 1.5em 0;
}
code {
  font-size: 90%;
  color: #d14;
  background: rgba(27, 31, 35, 0.05);
  padding: 3px 5px;
  border-radius: 4px;
}
em {
  font-style: italic;
  font-size: inherit;
}
a {
  color: #576b95;
  text-decoration: none;
}
strong {
  color: var(--md-primary-color);
  font-weight: bold;
  font-size: inherit;
}
table {
  color: hsl(var(--foreground));
}
thead {
  font-weight: bold;
  color: hsl(var(--foreground));
}
th, td {
  border: 1px solid #dfdfdf;
  padding: 0.25em 0.5em;
  color: hsl(var(--foreground));
  word-break: keep-all;
}
th {
  background: rgba(0, 0, 0, 0.05);
}
.katex-inline {
  max-width: 100%;
  overflow-x: auto;
}
.katex-block {
  max-width: 100%;
  overflow-x: auto;
  -webkit-overflow-scrolling: touch;
  padding: 0.5em 0;
  text-align: center;
}
.markup-highlight {
  background: var(--md-primary-color);
  padding: 2px 4px;
  border-radius: 2px;
  color: #fff;
}
.markup-underline {
  text-decoration: underline;
  text-decoration-color: var(--md-primary-color);
}
.markup-wavyline {
  text-decoration: underline wavy;
  text-decoration-color: var(--md-primary-color);
  text-decoration-thickness: 2px;
}
`
