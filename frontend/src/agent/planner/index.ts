// The run's preparation: fresh-source grounding, the deep-mode planner and the prefetch.

export * from './freshness'
export * from './planner'
export * from './prefetch'
