// The choices of the style panel: label, stored value and the panel's short description.

export interface StyleOption {
  label: string
  value: string
  desc: string
}

export const FONT_SANS =
  '-apple-system-font,BlinkMacSystemFont, Helvetica Neue, PingFang SC, Hiragino Sans GB , Microsoft YaHei UI , Microsoft YaHei ,Arial,sans-serif'

export const FONT_FAMILY_OPTIONS: StyleOption[] = [
  { label: '无衬线', value: FONT_SANS, desc: '字体123Abc' },
  {
    label: '衬线',
    value: "Optima-Regular, Optima, PingFangSC-light, PingFangTC-light, 'PingFang SC', Cambria, Cochin, Georgia, Times, 'Times New Roman', serif",
    desc: '字体123Abc',
  },
  { label: '等宽', value: "Menlo, Monaco, 'Courier New', monospace", desc: '字体123Abc' },
]

export const FONT_SIZE_OPTIONS: StyleOption[] = [
  { label: '14px', value: '14px', desc: '更小' },
  { label: '15px', value: '15px', desc: '稍小' },
  { label: '16px', value: '16px', desc: '推荐' },
  { label: '17px', value: '17px', desc: '稍大' },
  { label: '18px', value: '18px', desc: '更大' },
]

export const LINE_HEIGHT_OPTIONS: StyleOption[] = [
  { label: '1.4', value: '1.4', desc: '更紧凑' },
  { label: '1.6', value: '1.6', desc: '推荐' },
  { label: '1.8', value: '1.8', desc: '更舒展' },
  { label: '2.0', value: '2.0', desc: '更宽松' },
]

export const LETTER_SPACING_OPTIONS: StyleOption[] = [
  { label: '0px', value: '0px', desc: '默认' },
  { label: '0.5px', value: '0.5px', desc: '轻微' },
  { label: '1px', value: '1px', desc: '明显' },
  { label: '1.5px', value: '1.5px', desc: '更明显' },
]

export const LIST_STYLE_OPTIONS: StyleOption[] = [
  { label: 'disc', value: 'disc', desc: '实心圆' },
  { label: 'circle', value: 'circle', desc: '空心圆' },
  { label: 'square', value: 'square', desc: '方块' },
]

export const HEADING_ALIGN_OPTIONS: StyleOption[] = [
  { label: 'theme', value: 'theme', desc: '跟随主题' },
  { label: 'left', value: 'left', desc: '靠左' },
  { label: 'center', value: 'center', desc: '居中' },
  { label: 'right', value: 'right', desc: '靠右' },
]

export const COLOR_OPTIONS: StyleOption[] = [
  { label: '经典蓝', value: '#0F4C81', desc: '稳重冷静' },
  { label: '翡翠绿', value: '#009874', desc: '自然平衡' },
  { label: '活力橘', value: '#FA5151', desc: '热情活力' },
  { label: '柠檬黄', value: '#FECE00', desc: '明亮温暖' },
  { label: '薰衣紫', value: '#92617E', desc: '优雅神秘' },
  { label: '天空蓝', value: '#55C9EA', desc: '清爽自由' },
  { label: '玫瑰金', value: '#B76E79', desc: '奢华现代' },
  { label: '橄榄绿', value: '#556B2F', desc: '沉稳自然' },
  { label: '石墨黑', value: '#333333', desc: '内敛极简' },
  { label: '雾烟灰', value: '#A9A9A9', desc: '柔和低调' },
  { label: '樱花粉', value: '#FFB7C5', desc: '浪漫甜美' },
]

export const LEGEND_OPTIONS: StyleOption[] = [
  { label: 'title 优先', value: 'title-alt', desc: '' },
  { label: 'alt 优先', value: 'alt-title', desc: '' },
  { label: '只显示 title', value: 'title', desc: '' },
  { label: '只显示 alt', value: 'alt', desc: '' },
  { label: '不显示', value: 'none', desc: '' },
]

export const PREVIEW_WIDTH_OPTIONS: StyleOption[] = [
  { label: '移动端', value: 'w-[375px]', desc: '' },
  { label: '电脑端', value: 'w-full', desc: '' },
]
