import { describe, expect, it } from "vitest";
import { IPC_COMMANDS } from "./sharedConstants";

describe("names shared with the desktop program", () => {
  it("name each IPC command by the snake_case of its key, the native side's constant", () => {
    for (const [key, name] of Object.entries(IPC_COMMANDS))
      expect(name).toBe(key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`));
  });
});
