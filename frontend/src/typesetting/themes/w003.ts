// 雏菊: soft corners, tabbed h3, hairline-framed quotes, restyled alerts.
export default `
h2 {
  font-size: calc(var(--md-font-size) * 1.3);
  padding: 0.3em 1.2em;
  border-radius: 8px 24px 8px 24px;
  box-shadow: 0 2px 6px rgba(0, 0, 0, 0.1);
}
h3 {
  display: inline-block;
  padding: 4px 12px;
  margin-left: 8px;
  border-radius: 6px;
  border: 1px solid rgba(var(--md-primary-rgb), 0.1);
  border-left: 4px solid var(--md-primary-color);
  background: rgba(var(--md-primary-rgb), 0.1);
}
blockquote {
  font-style: italic;
  background: transparent;
  border-left: none;
  border-radius: 0;
  border-top: 1px solid rgba(0, 0, 0, 0.12);
  border-bottom: 1px solid rgba(0, 0, 0, 0.12);
  padding: 1em 1.5em;
}
blockquote > p {
  font-style: italic;
}
.markdown-alert {
  font-style: normal;
  border: 1px solid rgba(var(--md-primary-rgb), 0.15);
  border-left: 4px solid var(--md-primary-color);
  border-radius: 8px;
  background: rgba(var(--md-primary-rgb), 0.04);
  padding: 0.8em 1em;
}
hr {
  border: none;
  height: 1px;
  background: linear-gradient(to right, rgba(0, 0, 0, 0), rgba(var(--md-primary-rgb), 0.4), rgba(0, 0, 0, 0));
  transform: none;
}
`
