// 罂粟: pop art, hard black borders and shadows.
export default `
.md-container {
  background-color: #ffff00;
  background-image: linear-gradient(rgba(0, 0, 0, 0.08) 1px, transparent 1px),
    linear-gradient(90deg, rgba(0, 0, 0, 0.08) 1px, transparent 1px);
  background-size: 20px 20px;
  border: 5px solid #000;
  box-shadow: 8px 8px 0 #000;
  padding: 16px;
}
h1 {
  color: #fff;
  background: #ff1493;
  border: 3px solid #000;
  box-shadow: 4px 4px 0 #000;
  font-size: 24px;
  padding: 4px 16px;
}
h2 {
  color: #000;
  background: #00ffff;
  border: 3px solid #000;
  box-shadow: 4px 4px 0 #000;
  font-size: 20px;
  padding: 2px 12px;
}
h3 {
  color: #fff;
  background: #00bcd4;
  border: 2px solid #000;
  box-shadow: 3px 3px 0 #000;
  font-size: 18px;
  padding: 2px 10px;
  display: inline-block;
}
p, li {
  font-size: 14px;
  color: #000;
}
strong {
  color: #ff0000;
}
blockquote {
  background: #fff;
  border: 3px solid #000;
  box-shadow: 4px 4px 0 #000;
  border-radius: 0;
}
hr {
  border: none;
  height: 6px;
  background: #000;
  box-shadow: 0 4px 0 #ff1493;
  transform: none;
}
pre.code__pre, .hljs.code__pre {
  border: 3px solid #000;
  box-shadow: 4px 4px 0 #000;
}
`
