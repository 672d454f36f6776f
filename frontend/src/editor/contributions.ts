// What the features above the editor hang on its page: sidebar entries, title-bar buttons, the
// page's dialogs and panels, layers over the editor and items of its right-click menu. A feature
// registers them from src/feature-contributions.ts, the module that puts the areas together; the
// page, the sidebar, the title bar and the actions layer read them here and import no feature.
// A registration holds a loader, never the module: a feature's code loads when the page first
// needs its part, as it did when the page imported it lazily itself. A feature's palette commands,
// shortcuts and slash words, and the handlers that carry out its actions, are registered in
// ./commands (its handlers when its host mounts).

import { shallowReactive, type Component } from 'vue'
import type { useUIStore } from './stores/ui'

export type ViewLoader = () => Promise<{ default: Component }>

export interface Contribution {
  /** Unique in its place: a second registration under the same id replaces the first. */
  id: string
  load: ViewLoader
}

/** What decides whether a panel shows. */
export interface PanelState {
  ui: ReturnType<typeof useUIStore>
  inShell: boolean
}

/** A panel shown while `shown` holds, loaded when it first shows. */
export interface PanelContribution extends Contribution {
  /** Named in the message when it fails to load. */
  title: string
  shown: (state: PanelState) => boolean
}

export interface Places {
  /** Buttons of the sidebar's grid, after "指令"; loaded with the sidebar. */
  sidebarButtons: Contribution
  /** Floating views that the sidebar's entries open, mounted with the sidebar. */
  sidebarHosts: Contribution
  /** Title-bar buttons, before the theme panel's; loaded with the title bar. */
  titleBarButtons: Contribution
  /** Panels beside the sidebar that show nothing until asked; loaded once the first frame is drawn. */
  sidebarPanels: Contribution
  /** Hosts of dialogs and panels that show nothing until asked; loaded once the first frame is drawn. */
  pageHosts: Contribution
  /** Panels of the right-hand column. */
  sidePanels: PanelContribution
  /** Panels under the editor and the preview. */
  bottomPanels: PanelContribution
  /** Layers over the editor, beside the palette and the right-click menu. */
  editorLayers: Contribution
  /** Items of the editor's right-click menu, after its own; loaded with the menu. */
  contextMenuItems: Contribution
}

export type Place = keyof Places

const registered = shallowReactive(new Map<Place, readonly Contribution[]>())
const views = shallowReactive(new Map<ViewLoader, Component>())

/** Registers a part of a feature in a place of the page; returns the unregistration. */
export function registerContribution<P extends Place>(place: P, entry: Places[P]): () => void {
  const others = (registered.get(place) ?? []).filter((e) => e.id !== entry.id)
  registered.set(place, [...others, entry])
  return () => registered.set(place, (registered.get(place) ?? []).filter((e) => e !== entry))
}

/** The parts registered in a place, in the order of their registration. */
export function contributionsAt<P extends Place>(place: P): readonly Places[P][] {
  return (registered.get(place) ?? []) as readonly Places[P][]
}

/** Loads every part registered in a place; rejects when one of them fails to load. */
export async function loadContributions(place: Place): Promise<void> {
  await Promise.all(
    contributionsAt(place).map(async ({ load }) => {
      if (!views.has(load)) views.set(load, (await load()).default)
    }),
  )
}

/** The loaded views of a place, in the order of their registration. */
export function loadedViews(place: Place): { id: string; view: Component }[] {
  return contributionsAt(place).flatMap(({ id, load }) => {
    const view = views.get(load)
    return view ? [{ id, view }] : []
  })
}
