// Lets a component's template write a block once and show it in several places. The block stays part
// of the template that defines it, so that component's scoped styles and state still reach it.
import { defineComponent, shallowRef, type SlotsType, type VNode } from 'vue'

export function createReusableTemplate<Props extends object>() {
  const block = shallowRef<((props: Props) => VNode[]) | undefined>()
  // Renders nothing where it stands; it only takes the block from its default slot.
  const Define = defineComponent({
    name: 'DefineTemplate',
    slots: Object as SlotsType<{ default: (props: Props) => VNode[] }>,
    setup(_, { slots }) {
      return () => {
        block.value = slots.default
        return null
      }
    },
  })
  // Shows the block with its own attributes as the block's props.
  const Reuse = defineComponent({
    name: 'ReuseTemplate',
    inheritAttrs: false,
    setup(_, { attrs }) {
      return () => block.value?.(attrs as Props)
    },
  })
  return { Define, Reuse }
}
