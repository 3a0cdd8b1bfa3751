// The window's store, assembled: the terminal's core with every feature's part.
import { chartStore } from "../chart";
import { createTerminalStore, type TerminalStore } from "../terminal/store";

export function createWindowStore(): TerminalStore {
  return createTerminalStore(chartStore);
}
