// The stores still import this path; the module lives in codemirror/.
export * from './codemirror/markdownFormat'
