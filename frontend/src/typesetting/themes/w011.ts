// 白茶: double lines and small corner crosses.
export default `
h2 {
  color: var(--md-primary-color);
  background: transparent;
  border: 2px solid var(--md-primary-color);
  border-bottom: 4px double var(--md-primary-color);
  padding: 0.3em 1em;
}
/* Two crosses per pseudo-element, pushed to the corners by justifying the one line. */
h2::before,
h2::after {
  content: "+ +";
  display: block;
  height: 0;
  line-height: 1;
  font-size: 12px;
  text-align: justify;
  text-align-last: justify;
  color: var(--md-primary-color);
}
h2::before {
  margin: -1.1em -1.4em 0;
}
h2::after {
  height: 0.6em;
  margin: 0 -1.4em;
}
h3 {
  border-left: none;
  padding-left: 0;
  display: inline-block;
}
h3::after {
  content: "";
  display: block;
  height: 2px;
  margin-top: 6px;
  background: linear-gradient(90deg, #000, rgba(0, 0, 0, 0));
}
blockquote {
  border-left: 4px solid #000;
}
`
