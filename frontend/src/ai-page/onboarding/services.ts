// What the first-run onboarding needs from the model settings and the editor's project folder.

import { aiService, modelService } from '../../agent/models'
import { aiProviderService, type ProviderProtocol, type ProviderRecord } from '../../agent/providers'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import type { OnboardingServices } from '../../shell/onboarding/steps'
import { storage } from '../../shell/storage'
import { SELECTED_MODEL_KEY } from '../pageSettings'

export const onboardingServices: OnboardingServices = {
  getProviders: () => aiProviderService.getProviders(),
  saveProviders: (list) => aiProviderService.saveProviders(list as ProviderRecord[]),
  endpointFor: (provider, protocol) => aiProviderService.getEndpointForProtocol(provider as ProviderRecord, protocol as ProviderProtocol),
  iconUrl: (provider) => aiProviderService.getProviderIconUrl(provider),
  testConnection: async (modelId) => {
    await aiService.testConnection(modelId)
  },
  // The model the writer just proved is the one every later request uses: the assists' default
  // and the AI page's selected model alike.
  setDefaultModel: async (modelId) => {
    await aiService.updateConfig({ defaultModel: modelId })
    await storage.set(SELECTED_MODEL_KEY, modelId)
    modelService.refreshCache()
  },
  openWorkspace: (path) => useFileBrowserStore().setCurrentDirectory(path),
}
