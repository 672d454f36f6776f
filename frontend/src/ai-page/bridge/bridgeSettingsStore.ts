// The bridge settings record (in the credential store, it holds the App Secret) and its reactive view.

import { addPrefix, storage } from '../../shell/storage'
import { FEISHU_BRIDGE_CONFIG_KEY, parseBridgeSettings, type BridgeSettings } from './bridgeRules'

export const bridgeSettingsKey = () => addPrefix(FEISHU_BRIDGE_CONFIG_KEY)

export async function readBridgeSettings(): Promise<BridgeSettings> {
  try {
    return parseBridgeSettings(await storage.get(bridgeSettingsKey()))
  } catch {
    return parseBridgeSettings(null)
  }
}

export function writeBridgeSettings(settings: BridgeSettings): Promise<void> {
  return storage.set(bridgeSettingsKey(), JSON.stringify(settings))
}
