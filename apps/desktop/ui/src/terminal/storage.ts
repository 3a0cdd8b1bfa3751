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

/** Whether the value was written; most callers may ignore a failure, storage being a convenience. */
export function writeStorage(key: string, value: string): boolean {
  try {
    const storage = pageStorage();
    if (storage === null) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    pageStorage()?.removeItem(key);
  } catch {
    // Nothing to do: a key that cannot be removed is read again and dropped next time.
  }
}

/** The stored keys that begin with the prefix. */
export function storageKeysWith(prefix: string): string[] {
  try {
    const storage = pageStorage();
    if (storage === null) return [];
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null && key.startsWith(prefix)) keys.push(key);
    }
    return keys;
  } catch {
    return [];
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
