// What the first-run onboarding needs from the model settings and the editor's project folder.

import { aiService } from '../../agent/models'
import { aiProviderService, type ProviderProtocol, type ProviderRecord } from '../../agent/providers'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import type { OnboardingServices } from '../../shell/onboarding/steps'

export const onboardingServices: OnboardingServices = {
  getProviders: () => aiProviderService.getProviders(),
  saveProviders: (list) => aiProviderService.saveProviders(list as ProviderRecord[]),
  endpointFor: (provider, protocol) => aiProviderService.getEndpointForProtocol(provider as ProviderRecord, protocol as ProviderProtocol),
  iconUrl: (provider) => aiProviderService.getProviderIconUrl(provider),
  testConnection: async (modelId) => {
    await aiService.testConnection(modelId)
  },
  setDefaultModel: async (modelId) => {
    await aiService.updateConfig({ defaultModel: modelId })
  },
  openWorkspace: (path) => useFileBrowserStore().setCurrentDirectory(path),
}
