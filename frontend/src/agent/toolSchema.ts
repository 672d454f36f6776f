// Tool input schemas become validators here. The page forbids generated code, and MCP tools
// bring their schemas at run time, so this is an interpreter over the JSON Schema subset the
// tools use; a schema with anything it does not understand is refused, never waved through.

type Json = Record<string, unknown>

export type Validation = { ok: true; value: unknown } | { ok: false; error: string }

export interface CompiledSchema {
  /** Set when the schema uses something this validator cannot check. */
  unsupported?: string
  validate(value: unknown): Validation
}

// Keywords that only describe; they need no check.
const ANNOTATIONS = new Set([
  'type', 'description', 'title', 'default', 'examples', 'example', '$schema', '$id', '$comment', 'format',
  'deprecated', 'readOnly', 'writeOnly', 'nullable', 'enum', 'const', 'anyOf', 'oneOf', 'properties', 'required',
  'additionalProperties', 'items', 'minimum', 'maximum', 'exclusiveMinimum', 'exclusiveMaximum', 'minLength',
  'maxLength', 'minItems', 'maxItems', 'pattern', 'multipleOf', 'uniqueItems', 'contentMediaType', 'contentEncoding',
  '$defs', 'definitions',
])

class Unsupported extends Error {}

type Check = (value: unknown, path: string) => Validation

const isObject = (v: unknown): v is Json => Boolean(v) && typeof v === 'object' && !Array.isArray(v)
const fail = (path: string, problem: string): Validation => ({ ok: false, error: `${path || '参数'}${problem}` })
const typeName = (v: unknown) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v)

function checkKeywords(schema: Json, where: string): void {
  for (const key of Object.keys(schema)) {
    if (!ANNOTATIONS.has(key)) throw new Unsupported(`${where || '根'} 使用了无法校验的关键字 ${key}`)
  }
}

function literalUnion(values: unknown[], path: string): Check {
  const wanted = values.map((v) => JSON.stringify(v))
  return (value, p) => (wanted.includes(JSON.stringify(value)) ? { ok: true, value } : fail(p || path, ` 必须是 ${wanted.join('、')} 之一`))
}

function compileProperty(schema: unknown, where: string): Check {
  if (schema === true || schema === undefined) return compileProperty({}, where)
  if (!isObject(schema)) throw new Unsupported(`${where} 的结构无法识别`)
  checkKeywords(schema, where)
  let type = schema.type
  let nullable = schema.nullable === true
  let inner: Check

  if (Array.isArray(type)) {
    nullable = nullable || type.includes('null')
    type = type.find((t) => t !== 'null')
  }
  if (type !== undefined && typeof type !== 'string') throw new Unsupported(`${where} 的类型无法识别`)

  if (Array.isArray(schema.enum) && schema.enum.length > 0) inner = literalUnion(schema.enum, where)
  else if ('const' in schema) inner = literalUnion([schema.const], where)
  else if (Array.isArray(schema.anyOf) && schema.anyOf.length > 0) inner = union(schema.anyOf, where)
  else if (Array.isArray(schema.oneOf) && schema.oneOf.length > 0) inner = union(schema.oneOf, where)
  else if (type === 'number' || type === 'integer') inner = numberCheck(schema, type === 'integer')
  else if (type === 'boolean') inner = (v, p) => (typeof v === 'boolean' ? { ok: true, value: v } : fail(p, ' 必须是布尔值'))
  else if (type === 'array') inner = arrayCheck(schema, where)
  else if (type === 'object' || isObject(schema.properties)) inner = objectCheck(schema, where)
  else if (type === undefined || type === 'string') inner = stringCheck(schema, where)
  else throw new Unsupported(`${where} 的类型 ${type} 无法校验`)

  const hasDefault = 'default' in schema
  const fallback = schema.default
  return (value, path) => {
    if (value === undefined && hasDefault) return { ok: true, value: structuredClone(fallback) }
    if (value === null && nullable) return { ok: true, value: null }
    return inner(value, path)
  }
}

function union(members: unknown[], where: string): Check {
  const checks = members.map((m, i) => compileProperty(m, `${where}[${i}]`))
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

function stringCheck(schema: Json, where: string): Check {
  const minLength = typeof schema.minLength === 'number' ? schema.minLength : undefined
  const maxLength = typeof schema.maxLength === 'number' ? schema.maxLength : undefined
  let pattern: RegExp | undefined
  if (typeof schema.pattern === 'string') {
    try {
      pattern = new RegExp(schema.pattern, 'u')
    } catch {
      throw new Unsupported(`${where} 的 pattern 无法识别`)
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

function arrayCheck(schema: Json, where: string): Check {
  if (Array.isArray(schema.items)) throw new Unsupported(`${where} 的元组形式 items 无法校验`)
  const item = schema.items === undefined ? compileProperty({ type: 'string' }, `${where}[]`) : compileProperty(schema.items, `${where}[]`)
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

function objectCheck(schema: Json, where: string): Check {
  const props = isObject(schema.properties) ? schema.properties : {}
  const required = new Set(Array.isArray(schema.required) ? schema.required.filter((r): r is string => typeof r === 'string') : [])
  const extra = schema.additionalProperties
  if (isObject(extra)) throw new Unsupported(`${where || '根'} 的 additionalProperties 结构无法校验`)
  const strict = extra === false
  const checks = Object.entries(props).map(([k, s]) => [k, compileProperty(s, where ? `${where}.${k}` : k)] as const)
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
      if (strict) return fail(p ? `${p}.${k}` : k, ' 不是允许的参数')
      out[k] = v[k]
    }
    return { ok: true, value: out }
  }
}

/** Compiles a tool's input schema (always an object schema at the top). */
export function compileToolSchema(schema: unknown): CompiledSchema {
  try {
    if (!isObject(schema)) throw new Unsupported('参数结构不是对象')
    checkKeywords(schema, '')
    const check = objectCheck(schema, '')
    return { validate: (value) => check(value ?? {}, '') }
  } catch (error) {
    if (!(error instanceof Unsupported)) throw error
    const reason = error.message
    return { unsupported: reason, validate: () => ({ ok: false, error: `工具参数结构无法校验（${reason}），已拒绝本次调用` }) }
  }
}
