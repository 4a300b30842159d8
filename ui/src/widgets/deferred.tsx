// Screens and dialogs that the device list does not show are scripts of their
// own, loaded after it: the page's first script is smaller, so the device list
// shows sooner. A part is drawn once its script is there, or at once (after
// its script has arrived) when its props ask for it, as an open dialog does.
import { createElement, lazy, Suspense, useSyncExternalStore, type ComponentType, type ReactElement } from "react";

export interface Deferred<P extends object> {
  (props: P): ReactElement | null;
  /** Starts loading the part's script; resolves once it is there. */
  load(): Promise<unknown>;
}

export function deferred<P extends object>(load: () => Promise<ComponentType<P>>, needed: (props: P) => boolean = () => true): Deferred<P> {
  let component: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const listeners = new Set<() => void>();
  const start = () =>
    (loading ??= load().then((loaded) => {
      component = loaded;
      for (const listener of listeners) listener();
      return loaded;
    }));
  // Once the script is there React gets it at once (a thenable that answers
  // synchronously), so a part drawn after loading never shows a blank frame.
  const Lazy = lazy(
    () =>
      (component
        ? { then: (resolve: (module: { default: ComponentType<P> }) => void) => resolve({ default: component! }) }
        : start().then((loaded) => ({ default: loaded }))) as Promise<{ default: ComponentType<P> }>,
  );
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const isLoaded = () => component !== undefined;
  function DeferredPart(props: P) {
    const loaded = useSyncExternalStore(subscribe, isLoaded);
    if (!loaded && !needed(props)) return null;
    return createElement(Suspense, { fallback: null }, createElement(Lazy as unknown as ComponentType<P>, props));
  }
  return Object.assign(DeferredPart, { load: start });
}
