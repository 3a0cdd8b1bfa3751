import { describe, expect, it } from "vitest";
import { TIMEFRAMES } from "../terminal/protocol";
import { IPC_COMMANDS } from "./sharedConstants";

describe("names shared with the desktop program", () => {
  it("order the timeframes shortest first, as the native side lists them", () => {
    expect(TIMEFRAMES).toEqual(["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"]);
  });

  it("name each IPC command by the snake_case of its key, the native side's constant", () => {
    for (const [key, name] of Object.entries(IPC_COMMANDS))
      expect(name).toBe(key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`));
  });
});
