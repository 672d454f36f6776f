import { defineStore } from 'pinia'
import { ref } from 'vue'

/** Whether the editor text differs from what was last opened or saved. */
export const useUnsavedStore = defineStore('unsaved', () => {
  const lastSavedContent = ref('')
  const hasUnsavedChanges = ref(false)

  function markSaved(content: string): void {
    lastSavedContent.value = content
    hasUnsavedChanges.value = false
  }
  function markDirty(): void {
    hasUnsavedChanges.value = true
  }
  function updateCurrentContent(content: string): void {
    hasUnsavedChanges.value = content !== lastSavedContent.value
  }
  return { lastSavedContent, hasUnsavedChanges, markSaved, markDirty, updateCurrentContent }
})
