// 樱花: cherry accents and soft centred titles.
export default `
h1, h2 {
  text-align: center;
  color: var(--md-primary-color);
  background: transparent;
  border: none;
  text-shadow: 0 2px 6px rgba(0, 0, 0, 0.12);
}
h3, h4, h5, h6 {
  color: #000;
  text-align: left;
}
h3 {
  border-left: none;
  padding-left: 0;
}
strong {
  color: #ea4764;
}
blockquote {
  border-left-color: #ea4764;
}
`
