// 铃兰: office style, with a tab hanging from the h2 rule.
export default `
h1 {
  color: rgb(239, 112, 96);
  border-bottom-color: rgb(239, 112, 96);
}
h2 {
  display: block;
  text-align: center;
  background: transparent;
  border-top: 2px solid var(--md-primary-color);
  padding: 0;
  margin: 2.5em 8px 1em;
}
h2 .md-h2-label {
  display: inline-block;
  position: relative;
  top: -0.8em;
  padding: 2px 14px;
  color: #fff;
  background: var(--md-primary-color);
  border-radius: 0 0 16px 16px;
}
h3 {
  color: #4a5568;
  border-left: 4px solid rgb(239, 112, 96);
}
blockquote {
  border-left: 4px solid #ff6b6b;
}
.dark h3 {
  color: #cbd5e0;
}
.dark blockquote {
  background: #3a2f30;
}
`
