export interface TableArg {
  key: string
  type: string
  optional: boolean
  record: string | null
}
export const TABLE_PATH: string
export const OUTPUT_PATH: string
export function parseTable(cpp: string): { name: string; args: TableArg[] }[]
export function generate(cpp: string): string
