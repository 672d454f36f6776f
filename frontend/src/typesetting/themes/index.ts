import w001 from './w001'
import w002 from './w002'
import w003 from './w003'
import w004 from './w004'
import w005 from './w005'
import w006 from './w006'
import w007 from './w007'
import w009 from './w009'
import w010 from './w010'
import w011 from './w011'
import w012 from './w012'
import w013 from './w013'
import w014 from './w014'
import w016 from './w016'
import w017 from './w017'
import w018 from './w018'
import w019 from './w019'
import w020 from './w020'
import w022 from './w022'
import w023 from './w023'

export interface BuiltinTheme {
  id: string
  name: string
  description: string
  css: string
}

export const BUILTIN_THEMES: readonly BuiltinTheme[] = [
  { id: 'w001', name: '玉兰', description: '经典主题', css: w001 },
  { id: 'w002', name: '牡丹', description: '优雅主题', css: w002 },
  { id: 'w003', name: '雏菊', description: '简洁主题', css: w003 },
  { id: 'w004', name: '向日葵', description: '童趣彩虹', css: w004 },
  { id: 'w005', name: '罂粟', description: '波普艺术', css: w005 },
  { id: 'w006', name: '白百合', description: '学术报告', css: w006 },
  { id: 'w007', name: '蓝鸢尾', description: '数字浪潮', css: w007 },
  { id: 'w009', name: '黑玫瑰', description: 'gothic', css: w009 },
  { id: 'w010', name: '铃兰', description: '轻氧职场', css: w010 },
  { id: 'w011', name: '白茶', description: '极简双线', css: w011 },
  { id: 'w012', name: '绣球', description: '若隐若现', css: w012 },
  { id: 'w013', name: '梅花', description: '诗意简约', css: w013 },
  { id: 'w014', name: '勿忘我', description: '横线信纸', css: w014 },
  { id: 'w016', name: '海棠', description: '无名', css: w016 },
  { id: 'w017', name: '黑郁金香', description: '极客黑', css: w017 },
  { id: 'w018', name: '金盏花', description: '图案背景', css: w018 },
  { id: 'w019', name: '山茶', description: '天秀鹰文', css: w019 },
  { id: 'w020', name: '茉莉', description: '自定义主题', css: w020 },
  { id: 'w022', name: '月见草', description: '预留主题', css: w022 },
  { id: 'w023', name: '樱花', description: '预留主题', css: w023 },
]

export const BUILTIN_THEME_IDS: readonly string[] = BUILTIN_THEMES.map((t) => t.id)

export function builtinThemeCss(id: string): string | undefined {
  return BUILTIN_THEMES.find((t) => t.id === id)?.css
}

export function isBuiltinThemeId(id: string): boolean {
  return BUILTIN_THEME_IDS.includes(id)
}
