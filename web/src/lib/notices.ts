// Short messages the page shows above the workspace (a refused link, a
// failed action); each stays until the user dismisses it. At most a few are
// kept, the oldest going first.

export interface Notice {
  id: number;
  text: string;
}

const MAX_NOTICES = 5;
let notices: readonly Notice[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function publish(next: readonly Notice[]): void {
  notices = next;
  for (const listener of listeners) listener();
}

export function showNotice(text: string): void {
  publish([...notices, { id: nextId++, text }].slice(-MAX_NOTICES));
}

export function dismissNotice(id: number): void {
  publish(notices.filter((notice) => notice.id !== id));
}

export function subscribeNotices(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function currentNotices(): readonly Notice[] {
  return notices;
}
