// The stores still import this path; the module lives in documents/.
export * from './documents/question'
