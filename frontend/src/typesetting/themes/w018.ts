// 金盏花: sticky-note paper in handwriting. Fixed values only, so it copies to WeChat as it looks.
export default `
.md-container {
  background-color: #fff9c8;
  background-image: linear-gradient(transparent 25px, rgba(97, 68, 46, 0.08) 26px);
  background-size: 100% 26px;
  font-family: "Ma Shan Zheng", "ZCOOL KuaiLe", "Comic Sans MS", "Marker Felt", "Microsoft YaHei", sans-serif;
  color: #61442e;
  padding: 16px 10px;
}
h1, h2, h3, h4, h5, h6, p, li, blockquote, blockquote > p, figure, table, th, td {
  color: #61442e;
}
/* The article's own font setting wins on the container; the text blocks carry the hand. */
h1, h2, h3, h4, h5, h6, p, li, blockquote > p, figcaption, th, td {
  font-family: "Ma Shan Zheng", "ZCOOL KuaiLe", "Comic Sans MS", "Marker Felt", "Microsoft YaHei", sans-serif;
}
h1 {
  border-bottom: none;
  padding: 0.2em 1em;
  background: linear-gradient(180deg, #fff3a0, #ffe066);
  border-radius: 6px;
}
h2 {
  color: #61442e;
  background: transparent;
}
h2 .md-h2-label {
  background: linear-gradient(transparent 55%, #ffde59 55%);
  padding: 0 4px;
}
h3 {
  border-left: 3px solid #61442e;
}
h4, h5, h6 {
  color: #61442e;
}
strong {
  color: #61442e;
  background: linear-gradient(transparent 60%, #ffde59 60%);
}
blockquote {
  background: rgba(255, 255, 255, 0.55);
  border-left: 4px solid #d9a441;
}
.markup-highlight {
  background: #ffde59;
  color: #61442e;
}
.markup-underline, .markup-wavyline {
  text-decoration-color: #d9a441;
}
hr {
  border-color: rgba(97, 68, 46, 0.3);
}
`
