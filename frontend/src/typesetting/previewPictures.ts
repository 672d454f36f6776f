// The pictures of a long article's preview load as the run of blocks holding them comes near the
// view. One observer watches the runs that hold pictures back (a long article has about a hundred
// and fifty runs, against up to thousands of pictures), and lets a run's pictures load once it
// is within a screenful or two of the view; a run is no longer watched after that.

import { holdBackPicture, isHeldBack, releasePicture } from '../services/article'

export interface PictureWatcher {
  observe(target: Element): void
  unobserve(target: Element): void
  disconnect(): void
}

export type PictureWatcherFactory = (
  near: (entries: readonly { target: Element; isIntersecting: boolean }[]) => void,
  options: { root: Element | null; rootMargin: string },
) => PictureWatcher

/** How far beyond the view a run's pictures start to load. */
export const PICTURE_MARGIN = '1500px 0px'

const engineWatcher: PictureWatcherFactory | null =
  typeof IntersectionObserver === 'function' ? (near, options) => new IntersectionObserver(near, options) : null

/** The nearest ancestor of `element` that scrolls its content, if any. */
function scrollerOf(element: Element): Element | null {
  const view = element.ownerDocument.defaultView
  if (!view) return null
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = view.getComputedStyle(at).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return at
  }
  return null
}

function picturesOf(element: Element): Element[] {
  return element.localName === 'img' ? [element] : Array.from(element.getElementsByTagName('img'))
}

export class PreviewPictures {
  private watcher: PictureWatcher | null = null
  private readonly watched = new Set<Element>()

  /** Without a way to watch (no observer), pictures are not held back: they load as usual. */
  constructor(
    private readonly host: Element,
    private readonly makeWatcher: PictureWatcherFactory | null = engineWatcher,
  ) {}

  /** Holds back the pictures under `elements`, which `run` holds. */
  hold(run: Element, elements: readonly Element[]): void {
    if (!this.makeWatcher) return
    let held = false
    for (const element of elements) for (const img of picturesOf(element)) held = holdBackPicture(img) || held
    if (held) this.watch(run)
  }

  /** Watches a run split off another, when it holds pictures held back. */
  follow(run: Element): void {
    if (Array.from(run.getElementsByTagName('img')).some(isHeldBack)) this.watch(run)
  }

  private watch(run: Element): void {
    if (this.watched.has(run) || !this.makeWatcher) return
    this.watcher ??= this.makeWatcher((entries) => this.near(entries), { root: scrollerOf(this.host), rootMargin: PICTURE_MARGIN })
    this.watched.add(run)
    this.watcher.observe(run)
  }

  /** Stops watching; the pictures still held back stay so (the preview is being replaced). */
  dispose(): void {
    this.watcher?.disconnect()
    this.watcher = null
    this.watched.clear()
  }

  private near(entries: readonly { target: Element; isIntersecting: boolean }[]): void {
    for (const { target, isIntersecting } of entries) {
      if (!isIntersecting && target.isConnected) continue
      this.watched.delete(target)
      this.watcher?.unobserve(target)
      if (!isIntersecting) continue
      for (const img of Array.from(target.getElementsByTagName('img'))) releasePicture(img)
    }
  }
}
