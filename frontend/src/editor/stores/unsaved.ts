import { defineStore } from 'pinia'
import { computed, markRaw } from 'vue'
import { createOpenDocument } from '../documents/openDocument'

/** Whether the editor text differs from what was last opened or saved: the open document's record. */
export const useUnsavedStore = defineStore('unsaved', () => {
  const document = markRaw(createOpenDocument())
  return {
    /** The record itself, for the document operations. */
    document,
    lastSavedContent: computed(() => document.state.savedText),
    hasUnsavedChanges: computed(() => document.isDirty()),
    markSaved: document.markSaved,
    markDirty: document.markChanged,
    updateCurrentContent: document.noteText,
  }
})
