// The user's slash words: word → palette command, word → built-in theme.

import { defineStore } from 'pinia'
import { addPrefix, storage } from '../../shell/storage'
import { defaultSlashCommands, slashKey } from './palette'

export const useSlashMapsStore = defineStore('slashMaps', () => {
  const slashCommandMap = storage.reactive<Record<string, string>>(addPrefix('slashCommandMap'), defaultSlashCommands())
  const slashThemeMap = storage.reactive<Record<string, string>>(addPrefix('slashThemeMap'), {})

  function setSlashCommand(word: string, commandId: string): void {
    const key = slashKey(word)
    if (key) slashCommandMap.value = { ...slashCommandMap.value, [key]: commandId }
  }
  function removeSlashCommand(word: string): void {
    const { [slashKey(word)]: _gone, ...rest } = slashCommandMap.value
    slashCommandMap.value = rest
  }
  const getSlashCommandAction = (word: string): string | undefined => slashCommandMap.value[slashKey(word)]

  function setSlashTheme(word: string, themeId: string): void {
    const key = slashKey(word)
    if (key) slashThemeMap.value = { ...slashThemeMap.value, [key]: themeId.trim().toLowerCase() }
  }
  function removeSlashTheme(word: string): void {
    const { [slashKey(word)]: _gone, ...rest } = slashThemeMap.value
    slashThemeMap.value = rest
  }
  const getSlashTheme = (word: string): string | undefined => slashThemeMap.value[slashKey(word)]

  return {
    slashCommandMap,
    slashThemeMap,
    setSlashCommand,
    removeSlashCommand,
    getSlashCommandAction,
    setSlashTheme,
    removeSlashTheme,
    getSlashTheme,
  }
})
