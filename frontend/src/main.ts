import { createApp, h } from 'vue'

createApp({ render: () => h('div', { id: 'caldora-root' }, 'Caldora') }).mount('#app')
