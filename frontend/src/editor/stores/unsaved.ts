import { defineStore } from 'pinia'
import { computed, markRaw } from 'vue'
import { OpenDocument } from '../documents/openDocument'

/** Whether the editor text differs from what was last opened or saved: the open document's record. */
export const useUnsavedStore = defineStore('unsaved', () => {
  const document = markRaw(new OpenDocument())
  return {
    /** The record itself, for the document operations. */
    document,
    lastSavedContent: computed(() => document.state.savedText),
    hasUnsavedChanges: computed(() => document.isDirty()),
    markSaved: (content: string) => document.markSaved(content),
    markDirty: () => document.markChanged(),
    updateCurrentContent: (content: string) => document.noteText(content),
  }
})
