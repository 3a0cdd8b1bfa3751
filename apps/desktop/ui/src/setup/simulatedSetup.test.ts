import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MOCK_LOGIN, MockTransport } from "../terminal/mock/mockTransport";
import type { BridgeToFrontendMessage } from "../terminal/protocol";
import { BRIDGE_OFFLINE_TEXT } from "../terminal/store";
import { SIM_READ_ONLY, SimulatedSetup, simSetupScenario } from "./simulatedSetup";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function statuses(transport: MockTransport): BridgeToFrontendMessage[] {
  const seen: BridgeToFrontendMessage[] = [];
  transport.subscribe((m) => {
    if (m.type === "BRIDGE_STATUS") seen.push(m);
  });
  return seen;
}

describe("simulated set-up", () => {
  it("is asked for by the address", () => {
    expect(simSetupScenario("?sim-setup=wine")).toBe("wine");
    expect(simSetupScenario("?sim-setup=none")).toBe("none");
    expect(simSetupScenario("?sim-setup=windows")).toBeNull();
    expect(simSetupScenario("")).toBeNull();
  });

  it("installs into the Wine terminal, whose BridgeEA connects the simulated bridge a moment later", async () => {
    const transport = new MockTransport({ eaAttached: false });
    const seen = statuses(transport);
    await transport.connect();
    expect(seen).toEqual([{ type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null }]);
    await expect(transport.send({ type: "GET_ALERTS" })).rejects.toThrow(BRIDGE_OFFLINE_TEXT);

    const setup = new SimulatedSetup(transport, "wine", { installMs: 1, attachMs: 1000 });
    const [wine, readOnly] = await setup.installations();
    if (!wine || !readOnly) throw new Error("two installations expected");
    expect(wine.wine && readOnly.wine).toBe(true);
    // The install takes a step of the clock; its answer, or its error's text.
    const answer = async (id: string) => {
      const outcome = setup.connect(id, false).catch((e: unknown) => (e instanceof Error ? e.message : "?"));
      await vi.advanceTimersByTimeAsync(1);
      return outcome;
    };
    expect(await answer(readOnly.id)).toBe(SIM_READ_ONLY);
    expect(await answer("gone")).toBe("That MetaTrader 5 installation was not found any more.");
    expect(await answer(wine.id)).toBe("installed");
    expect((await setup.installations())[0]).toMatchObject({ eaInstalled: true, eaAttached: false });

    await vi.advanceTimersByTimeAsync(1000);
    expect(seen.at(-1)).toMatchObject({ mt5Connected: true, accountLogin: MOCK_LOGIN });
    expect((await setup.installations())[0]).toMatchObject({ running: true, eaAttached: true });
    await expect(transport.send({ type: "GET_ALERTS" })).resolves.toBeUndefined();
    await transport.disconnect();
  });

  it("finds nothing in the other scenario and saves the file for a set-up by hand", async () => {
    const setup = new SimulatedSetup(new MockTransport({ eaAttached: false }), "none");
    expect(await setup.installations()).toEqual([]);
    expect(await setup.saveBridgeEa()).toMatch(/\/Downloads\/BridgeEA\.ex5$/);
  });
});
