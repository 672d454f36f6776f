// 向日葵: a children's rainbow style.
export default `
.md-container {
  background-color: #fdfeff;
  background-image: linear-gradient(rgba(135, 206, 235, 0.15) 1px, transparent 1px),
    linear-gradient(90deg, rgba(135, 206, 235, 0.15) 1px, transparent 1px);
  background-size: 24px 24px;
  padding: 12px;
}
h1 {
  color: #ff69b4;
  font-weight: 800;
  border-bottom: 3px dotted #ffd700;
}
h2 {
  border-radius: 8px 124px 8px 24px;
  padding: 0.3em 1.4em 0.3em 0.8em;
  background: linear-gradient(90deg, #ff8a65, #ffb74d);
}
h3 {
  color: #2e8b57;
  border-left: 5px solid #ffd700;
}
blockquote {
  background: linear-gradient(135deg, #e3f2fd, #bbdefb);
  border-left: 4px solid #42a5f5;
  border-radius: 0 16px 16px 0;
}
hr {
  border: none;
  height: 4px;
  border-radius: 2px;
  background: linear-gradient(90deg, #ff0000, #ff9900, #ffee00, #33cc33, #3399ff, #9933ff);
  transform: none;
}
tr:nth-child(even) td {
  background: #fff8e1;
}
th {
  background: #ffe0b2;
}
.markdown-alert-note, .markdown-alert-info { background: #e3f2fd; border-left-color: #42a5f5; }
.markdown-alert-tip { background: #e8f5e9; border-left-color: #66bb6a; }
.markdown-alert-important { background: #f3e5f5; border-left-color: #ab47bc; }
.markdown-alert-warning { background: #fff8e1; border-left-color: #ffca28; }
.markdown-alert-caution { background: #ffebee; border-left-color: #ef5350; }
.dark .md-container {
  background-color: #1e2430;
}
.dark h3 {
  color: #7fdca4;
}
.dark blockquote {
  background: linear-gradient(135deg, #1f3347, #23405a);
}
`
