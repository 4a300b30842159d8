// Whether any dialog is open, for the widgets that must give way to one (tooltips).
let openCount = 0;
const listeners = new Set<() => void>();

const notify = () => listeners.forEach((listener) => listener());

/** Counts one dialog as open until the returned function is called. */
export function markModalOpen(): () => void {
  openCount += 1;
  notify();
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    openCount -= 1;
    notify();
  };
}

export function subscribeModalPresence(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const isAnyModalOpen = () => openCount > 0;
