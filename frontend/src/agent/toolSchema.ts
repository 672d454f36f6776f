// Tool input schemas become validators here. The page forbids generated code, and MCP tools
// bring their schemas at run time, so this is an interpreter over JSON Schema: types, bounds,
// enums, unions, `allOf`, `not`, local `$ref`s and `additionalProperties` (a flag or a schema) are
// checked; keywords it does not check (conditionals, pattern properties, references to other
// documents) let the value through to the tool, which still checks its own input.

type Json = Record<string, unknown>

export type Validation = { ok: true; value: unknown } | { ok: false; error: string }

export interface CompiledSchema {
  /** Set when the schema uses something this validator cannot check. */
  unsupported?: string
  validate(value: unknown): Validation
}

class Unsupported extends Error {}

type Check = (value: unknown, path: string) => Validation

const isObject = (v: unknown): v is Json => Boolean(v) && typeof v === 'object' && !Array.isArray(v)
const fail = (path: string, problem: string): Validation => ({ ok: false, error: `${path || '参数'}${problem}` })
const typeName = (v: unknown) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v)

function literalUnion(values: unknown[], path: string): Check {
  const wanted = values.map((v) => JSON.stringify(v))
  return (value, p) => (wanted.includes(JSON.stringify(value)) ? { ok: true, value } : fail(p || path, ` 必须是 ${wanted.join('、')} 之一`))
}

// What a schema's `$ref`s point into: the tool's whole input schema.
interface Scope {
  root: Json
  refs: Map<string, Check>
}

const pass: Check = (value) => ({ ok: true, value })

function resolveRef(ref: string, scope: Scope): unknown {
  if (!ref.startsWith('#')) return undefined
  let node: unknown = scope.root
  for (const raw of ref.slice(1).split('/').slice(1)) {
    const key = decodeURIComponent(raw).replace(/~1/g, '/').replace(/~0/g, '~')
    if (!isObject(node) || !(key in node)) return undefined
    node = node[key]
  }
  return node
}

// A reference is compiled once and may point at itself (a tree of nodes): the check looks its
// target up when it runs.
function refCheck(ref: string, scope: Scope): Check {
  const known = scope.refs.get(ref)
  if (known) return known
  let target: Check | undefined
  let depth = 0
  const check: Check = (value, path) => {
    // A reference that only ever leads to itself checks nothing.
    if (!target || depth > 64) return pass(value, path)
    depth++
    try {
      return target(value, path)
    } finally {
      depth--
    }
  }
  scope.refs.set(ref, check)
  const schema = resolveRef(ref, scope)
  target = schema === undefined ? pass : compileProperty(schema, ref, scope)
  return check
}

// A member of `allOf` or `not` without a type adds its keywords to the value's own type: a
// `minimum` speaks of numbers, a `maxLength` of text. One that names nothing of the kind
// checks nothing by its type.
const KEYWORD_TYPES: Array<[string, string[]]> = [
  ['number', ['minimum', 'maximum', 'exclusiveMinimum', 'exclusiveMaximum', 'multipleOf']],
  ['string', ['minLength', 'maxLength', 'pattern']],
  ['array', ['items', 'minItems', 'maxItems']],
  ['object', ['properties', 'required', 'additionalProperties']],
]
const TYPED_BY_ITSELF = ['type', 'enum', 'const', 'anyOf', 'oneOf', 'allOf', 'not', '$ref']

function memberSchema(schema: unknown): unknown {
  if (!isObject(schema) || TYPED_BY_ITSELF.some((k) => k in schema)) return schema
  const type = KEYWORD_TYPES.find(([, keys]) => keys.some((k) => k in schema))?.[0]
  return { ...schema, type: type ?? 'any' }
}

function compileProperty(schema: unknown, where: string, scope: Scope): Check {
  if (schema === true || schema === undefined) return compileProperty({}, where, scope)
  if (schema === false) return (_v, p) => fail(p, ' 不允许出现')
  if (!isObject(schema)) return pass
  if (typeof schema.$ref === 'string') return refCheck(schema.$ref, scope)
  let type = schema.type
  let nullable = schema.nullable === true
  let inner: Check

  if (Array.isArray(type)) {
    nullable = nullable || type.includes('null')
    type = type.find((t) => t !== 'null') ?? (type.includes('null') ? 'null' : undefined)
  }

  if (Array.isArray(schema.enum) && schema.enum.length > 0) inner = literalUnion(schema.enum, where)
  else if ('const' in schema) inner = literalUnion([schema.const], where)
  else if (Array.isArray(schema.anyOf) && schema.anyOf.length > 0) inner = union(schema.anyOf, where, scope)
  else if (Array.isArray(schema.oneOf) && schema.oneOf.length > 0) inner = union(schema.oneOf, where, scope)
  else if (type === undefined && !isObject(schema.properties) && (Array.isArray(schema.allOf) || 'not' in schema)) inner = pass
  else if (type === 'number' || type === 'integer') inner = numberCheck(schema, type === 'integer')
  else if (type === 'boolean') inner = (v, p) => (typeof v === 'boolean' ? { ok: true, value: v } : fail(p, ' 必须是布尔值'))
  else if (type === 'null') inner = (v, p) => (v === null ? { ok: true, value: v } : fail(p, ' 必须是 null'))
  else if (type === 'array') inner = arrayCheck(schema, where, scope)
  else if (type === 'object' || isObject(schema.properties)) inner = objectCheck(schema, where, scope)
  else if (type === undefined && (isObject(schema.additionalProperties) || schema.additionalProperties === false)) inner = objectCheck(schema, where, scope)
  else if (type === 'any') inner = pass
  else inner = stringCheck(schema)

  const all = Array.isArray(schema.allOf) ? schema.allOf.map((m, i) => compileProperty(memberSchema(m), `${where}.allOf[${i}]`, scope)) : []
  const not = 'not' in schema ? compileProperty(memberSchema(schema.not), `${where}.not`, scope) : null
  const hasDefault = 'default' in schema
  const fallback = schema.default
  return (value, path) => {
    if (value === undefined && hasDefault) return { ok: true, value: structuredClone(fallback) }
    if (value === null && nullable) return { ok: true, value: null }
    let r = inner(value, path)
    for (const check of all) {
      if (!r.ok) return r
      r = check(r.value, path)
    }
    if (r.ok && not && not(r.value, path).ok) return fail(path, ' 不符合要求')
    return r
  }
}

function union(members: unknown[], where: string, scope: Scope): Check {
  const checks = members.map((m, i) => compileProperty(m, `${where}[${i}]`, scope))
  if (checks.length === 1) return checks[0]!
  return (value, path) => {
    let first: Validation | undefined
    for (const c of checks) {
      const r = c(value, path)
      if (r.ok) return r
      first ??= r
    }
    return first ?? fail(path, ' 不符合任何一种允许的形式')
  }
}

function numberCheck(schema: Json, integer: boolean): Check {
  const bound = (k: string) => (typeof schema[k] === 'number' && Number.isFinite(schema[k]) ? (schema[k] as number) : undefined)
  const min = bound('minimum')
  const max = bound('maximum')
  const xmin = bound('exclusiveMinimum')
  const xmax = bound('exclusiveMaximum')
  return (v, p) => {
    if (typeof v !== 'number' || !Number.isFinite(v)) return fail(p, ' 必须是数字')
    if (integer && !Number.isInteger(v)) return fail(p, ' 必须是整数')
    if (min !== undefined && v < min) return fail(p, ` 不能小于 ${min}`)
    if (max !== undefined && v > max) return fail(p, ` 不能大于 ${max}`)
    if (xmin !== undefined && v <= xmin) return fail(p, ` 必须大于 ${xmin}`)
    if (xmax !== undefined && v >= xmax) return fail(p, ` 必须小于 ${xmax}`)
    return { ok: true, value: v }
  }
}

function stringCheck(schema: Json): Check {
  const minLength = typeof schema.minLength === 'number' ? schema.minLength : undefined
  const maxLength = typeof schema.maxLength === 'number' ? schema.maxLength : undefined
  let pattern: RegExp | undefined
  if (typeof schema.pattern === 'string') {
    try {
      pattern = new RegExp(schema.pattern, 'u')
    } catch {
      // A pattern this engine cannot read is left to the tool.
      pattern = undefined
    }
  }
  return (v, p) => {
    if (typeof v !== 'string') return fail(p, ` 必须是字符串，实际是 ${typeName(v)}`)
    if (minLength !== undefined && v.length < minLength) return fail(p, ` 长度不能少于 ${minLength}`)
    if (maxLength !== undefined && v.length > maxLength) return fail(p, ` 长度不能超过 ${maxLength}`)
    if (pattern && !pattern.test(v)) return fail(p, ' 格式不符合要求')
    return { ok: true, value: v }
  }
}

function arrayCheck(schema: Json, where: string, scope: Scope): Check {
  // Tuples (a list of item schemas) are left to the tool.
  const item = Array.isArray(schema.items)
    ? pass
    : schema.items === undefined
      ? compileProperty({ type: 'string' }, `${where}[]`, scope)
      : compileProperty(schema.items, `${where}[]`, scope)
  const minItems = typeof schema.minItems === 'number' ? schema.minItems : undefined
  const maxItems = typeof schema.maxItems === 'number' ? schema.maxItems : undefined
  return (v, p) => {
    if (!Array.isArray(v)) return fail(p, ` 必须是数组，实际是 ${typeName(v)}`)
    if (minItems !== undefined && v.length < minItems) return fail(p, ` 至少需要 ${minItems} 项`)
    if (maxItems !== undefined && v.length > maxItems) return fail(p, ` 最多 ${maxItems} 项`)
    const out: unknown[] = []
    for (let i = 0; i < v.length; i++) {
      const r = item(v[i], `${p}[${i}]`)
      if (!r.ok) return r
      out.push(r.value)
    }
    return { ok: true, value: out }
  }
}

function objectCheck(schema: Json, where: string, scope: Scope): Check {
  const props = isObject(schema.properties) ? schema.properties : {}
  const required = new Set(Array.isArray(schema.required) ? schema.required.filter((r): r is string => typeof r === 'string') : [])
  const extra = schema.additionalProperties
  const strict = extra === false
  // A map (`additionalProperties` a schema): every key not listed holds such a value.
  const extraCheck = isObject(extra) ? compileProperty(extra, where ? `${where}.*` : '*', scope) : null
  const checks = Object.entries(props).map(([k, s]) => [k, compileProperty(s, where ? `${where}.${k}` : k, scope)] as const)
  return (v, p) => {
    if (!isObject(v)) return fail(p, ` 必须是对象，实际是 ${typeName(v)}`)
    const out: Json = {}
    for (const [k, check] of checks) {
      const keyPath = p ? `${p}.${k}` : k
      if (v[k] === undefined) {
        const r = check(undefined, keyPath)
        if (r.ok && r.value !== undefined) out[k] = r.value
        else if (required.has(k)) return fail(keyPath, ' 为必填项')
        continue
      }
      const r = check(v[k], keyPath)
      if (!r.ok) return r
      out[k] = r.value
    }
    for (const k of Object.keys(v)) {
      if (k in props) continue
      const keyPath = p ? `${p}.${k}` : k
      if (strict) return fail(keyPath, ' 不是允许的参数')
      if (extraCheck) {
        const r = extraCheck(v[k], keyPath)
        if (!r.ok) return r
        out[k] = r.value
      } else out[k] = v[k]
    }
    return { ok: true, value: out }
  }
}

/** Compiles a tool's input schema (always an object schema at the top). */
export function compileToolSchema(schema: unknown): CompiledSchema {
  try {
    if (!isObject(schema)) throw new Unsupported('参数结构不是对象')
    const check = compileProperty({ ...schema, type: 'object' }, '', { root: schema, refs: new Map() })
    return { validate: (value) => check(value ?? {}, '') }
  } catch (error) {
    if (!(error instanceof Unsupported)) throw error
    const reason = error.message
    return { unsupported: reason, validate: () => ({ ok: false, error: `工具参数结构无法校验（${reason}），已拒绝本次调用` }) }
  }
}
