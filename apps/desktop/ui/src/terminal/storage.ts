// Page storage that never throws: a window without storage, or one whose storage is
// full or blocked, simply remembers nothing.

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored text, null when there is none; `unreadable` when the storage cannot be read. */
export function readStorage(key: string, unreadable: string | null = null): string | null {
  try {
    const storage = pageStorage();
    return storage === null ? unreadable : storage.getItem(key);
  } catch {
    return unreadable;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    pageStorage()?.setItem(key, value);
  } catch {
    // Ignored: storage is a convenience, never a requirement.
  }
}

export function removeStorage(key: string): void {
  try {
    pageStorage()?.removeItem(key);
  } catch {
    // Ignored, as writes are.
  }
}

/** A JSON list from storage; anything unreadable reads as empty. */
export function readStoredList(key: string): unknown[] {
  const text = readStorage(key);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}
