// The stores still import this path; the module lives in components/.
export * from './components/darkTransition'
