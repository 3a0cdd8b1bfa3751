import { afterEach, describe, expect, it } from "vitest";
import { removeShell } from "../shell/testing";
import { readConnectOutcome, readMt5Diagnosis, readMt5Installations } from "./records";
import { mt5Connect, mt5Diagnose, mt5Installations, saveBridgeEa } from "./service";

const wire = {
  id: "0F1E2D",
  dataDir: "/home/t/.wine/drive_c/users/t/AppData/Roaming/MetaQuotes/Terminal/0F1E2D",
  installDir: "/home/t/.wine/drive_c/Program Files/MetaTrader 5",
  name: "MetaTrader 5",
  login: 5001234,
  server: "Demo-Server",
  running: false,
  eaInstalled: true,
  eaUpToDate: true,
  eaAttached: false,
  eaWebReady: false,
  wine: true,
  eaCompiles: false,
};

afterEach(removeShell);

describe("set-up answers", () => {
  it("reads installations with and without an account, and refuses a faulty one whole", () => {
    const { login: _login, server: _server, ...fresh } = wire;
    expect(readMt5Installations([wire, fresh, { ...wire, login: null, server: null }])).toEqual([wire, fresh, fresh]);
    const faults: [unknown, string][] = [
      [{ ...wire, wine: "yes" }, "Mt5Installation[0].wine: expected a boolean"],
      [{ ...wire, id: undefined }, "Mt5Installation[0]: missing field `id`"],
      [{ ...wire, login: 1.5 }, "Mt5Installation[0].login: expected an integer"],
    ];
    for (const [item, error] of faults) expect(() => readMt5Installations([item])).toThrow(error);
    expect(() => readMt5Installations(null)).toThrow("expected a list");
  });

  it("reads the four outcomes and the diagnosis", () => {
    for (const o of ["started", "restarted", "alreadyRunning", "installed"]) expect(readConnectOutcome(o)).toBe(o);
    expect(() => readConnectOutcome("Installed")).toThrow("ConnectOutcome: expected one of started, restarted, alreadyRunning, installed, got `Installed`");
    expect(readMt5Diagnosis({ hints: ["a"], bundledEaVersion: "1.2.0" })).toEqual({ hints: ["a"], bundledEaVersion: "1.2.0" });
    expect(() => readMt5Diagnosis({ hints: [1], bundledEaVersion: "1.2.0" })).toThrow("Mt5Diagnosis.hints[0]");
  });

  it("calls the desktop program's commands with their arguments and reads what it answers", async () => {
    const calls: [string, unknown][] = [];
    const answers: Record<string, unknown> = {
      mt5_installations: [wire],
      mt5_connect: "restarted",
      mt5_diagnose: { hints: [], bundledEaVersion: "1.2.0" },
      save_bridge_ea: "/home/t/Downloads/BridgeEA.ex5",
    };
    (globalThis as { varnelloShell?: unknown }).varnelloShell = {
      invoke: (command: string, args?: unknown) => {
        calls.push([command, args]);
        return Promise.resolve(answers[command]);
      },
      listen: () => Promise.resolve(() => undefined),
      setTitle: () => Promise.resolve(),
    };
    expect(await mt5Installations()).toEqual([wire]);
    expect(await mt5Connect("0F1E2D", true)).toBe("restarted");
    expect(await mt5Diagnose("0F1E2D")).toEqual({ hints: [], bundledEaVersion: "1.2.0" });
    expect(await saveBridgeEa()).toBe("/home/t/Downloads/BridgeEA.ex5");
    expect(calls).toEqual([
      ["mt5_installations", undefined],
      ["mt5_connect", { id: "0F1E2D", restart: true }],
      ["mt5_diagnose", { id: "0F1E2D" }],
      ["save_bridge_ea", undefined],
    ]);
    answers["mt5_connect"] = null;
    await expect(mt5Connect("0F1E2D", false)).rejects.toThrow("ConnectOutcome");
  });
});
