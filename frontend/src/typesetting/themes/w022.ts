// 月见草: h2 as a centred column under a numbered label.
export default `
.md-container {
  counter-reset: h2;
}
h1 {
  display: table;
  margin-left: auto;
  margin-right: auto;
  text-align: center;
  border-bottom: none;
}
h2 {
  counter-increment: h2;
  display: block;
  text-align: center;
  color: hsl(var(--foreground));
  background: transparent;
  padding: 0;
}
h2::before {
  content: "Part." counter(h2, decimal-leading-zero);
  display: block;
  font-size: 13px;
  font-weight: normal;
  color: var(--md-primary-color);
  margin-bottom: 4px;
}
blockquote {
  background: #fff;
  border: 1px solid rgba(var(--md-primary-rgb), 0.4);
  border-top: 1px solid rgba(0, 0, 0, 0.12);
  border-radius: 4px;
  box-shadow: 4px 4px 0 #fff, 5px 5px 0 rgba(var(--md-primary-rgb), 0.4);
}
`
