// 海棠: its own palette, gradient title text and dashed h2 fields.
export default `
:root {
  --md-primary: #07c662;
  --md-secondary: #f08080;
  --md-text-main: #303133;
  --md-text-light: #606266;
  --md-bg-light: #f9fafc;
  --md-border: #e4e7ed;
}
.dark .md-container {
  --md-text-main: #e5eaf3;
  --md-text-light: #a3a6ad;
  --md-bg-light: #262727;
  --md-border: #4c4d4f;
}
h1 {
  border-bottom: none;
  background: linear-gradient(90deg, var(--md-primary-color), var(--md-secondary));
  -webkit-background-clip: text;
  background-clip: text;
  color: transparent;
  -webkit-text-fill-color: transparent;
}
h2 {
  color: var(--md-primary-color);
  background: var(--md-bg-light);
  border: 2px dashed var(--md-primary-color);
  border-radius: 6px;
  box-shadow: 0 0 0 4px #fff;
  padding: 0.3em 1em;
}
h3 {
  border-left: none;
  padding-left: 0;
  padding-bottom: 4px;
  border-bottom: 2px solid transparent;
  border-image: linear-gradient(90deg, var(--md-primary-color), rgba(255, 255, 255, 0)) 1;
  color: var(--md-text-main);
}
p, li {
  text-align: justify;
  color: var(--md-text-main);
}
blockquote {
  background: var(--md-bg-light);
  border-left-color: var(--md-secondary);
  color: var(--md-text-light);
}
blockquote > p {
  color: var(--md-text-light);
}
th, td {
  border-color: var(--md-border);
}
`
