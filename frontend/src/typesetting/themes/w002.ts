// 牡丹: larger, softly shadowed headings, italic quotes, fading rules.
export default `
h1 {
  font-size: calc(var(--md-font-size) * 1.4);
  text-shadow: 0 2px 4px rgba(0, 0, 0, 0.12);
  letter-spacing: 0.05em;
}
h2 {
  font-size: calc(var(--md-font-size) * 1.3);
  padding: 0.3em 1em;
  border-radius: 8px;
  box-shadow: 0 4px 10px rgba(0, 0, 0, 0.15);
}
h3 {
  font-size: calc(var(--md-font-size) * 1.2);
  padding-left: 10px;
  padding-bottom: 4px;
  border-left: 4px solid var(--md-primary-color);
  border-bottom: 1px dashed var(--md-primary-color);
}
blockquote {
  font-style: italic;
  border-radius: 8px;
  box-shadow: 0 2px 8px rgba(0, 0, 0, 0.08);
}
blockquote > p {
  font-style: italic;
}
hr {
  border: none;
  height: 1px;
  background: linear-gradient(to right, rgba(0, 0, 0, 0), rgba(0, 0, 0, 0.25), rgba(0, 0, 0, 0));
  transform: none;
  margin: 2em 0;
}
img {
  border-radius: 8px;
  box-shadow: 0 2px 8px rgba(0, 0, 0, 0.1);
}
`
