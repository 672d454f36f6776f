// 蓝鸢尾: technical, framed and gridded.
export default `
.md-container {
  background-image: linear-gradient(rgba(var(--md-primary-rgb), 0.03) 1px, transparent 1px),
    linear-gradient(90deg, rgba(var(--md-primary-rgb), 0.03) 1px, transparent 1px);
  background-size: 40px 40px;
}
h1 {
  border: 4px solid var(--md-primary-color);
  padding: 0.3em 1em;
  box-shadow: 6px 6px 0 rgba(var(--md-primary-rgb), 0.3), 12px 12px 0 rgba(var(--md-primary-rgb), 0.15);
}
h2 {
  color: var(--md-primary-color);
  background: transparent;
  border-bottom: 4px solid var(--md-primary-color);
  box-shadow: 0 6px 0 rgba(var(--md-primary-rgb), 0.3);
  padding: 0 0.4em 4px;
}
h3 {
  display: inline-block;
  color: #fff;
  border-left: none;
  padding: 4px 28px 4px 12px;
  background: linear-gradient(90deg, var(--md-primary-color), rgba(var(--md-primary-rgb), 0.7));
  clip-path: polygon(0 0, 92% 0, 100% 50%, 92% 100%, 0 100%);
}
p {
  font-weight: 200;
}
hr {
  border: none;
  height: 6px;
  background:
    radial-gradient(circle, var(--md-primary-color) 3px, transparent 3px) no-repeat left center / 6px 6px,
    radial-gradient(circle, var(--md-primary-color) 3px, transparent 3px) no-repeat right center / 6px 6px,
    linear-gradient(90deg, rgba(var(--md-primary-rgb), 0), var(--md-primary-color), rgba(var(--md-primary-rgb), 0)) no-repeat center / 100% 2px;
  box-shadow: 0 0 8px rgba(var(--md-primary-rgb), 0.4);
  transform: none;
}
`
