// The program's page interface, played by the test inside the page: "mt5:event" in, IPC commands
// out, answering as this build's program does (no rule commands yet, "not connected" without an
// Expert Advisor). `window.__bridge` holds what was sent and emits events. With `rates`, every
// GET_RATES is answered with bars of a slow wave around 2650, as the Expert Advisor's history;
// the journal's screenshot commands keep the pictures in memory.
// Passed to `page.addInitScript(programShell, options)`: it must not reach outside itself.
export function programShell({ rates = false } = {}) {
  const handlers = [];
  const shots = [];
  const bridge = { connected: true, sent: [], invoked: [], handlers, shots };
  bridge.emit = (message) => handlers.forEach((h) => h(message));
  window.__bridge = bridge;
  const SECONDS = { M1: 60, M5: 300, M15: 900, M30: 1800, H1: 3600, H4: 14_400, D1: 86_400, W1: 604_800, MN1: 2_592_000 };
  const ratesOf = ({ requestId, symbol, timeframe, count, before }) => {
    const step = SECONDS[timeframe] ?? 60;
    const end = Math.floor((before ?? Math.floor(Date.now() / 1000) + step) / step) * step;
    const bars = [];
    for (let t = end - Math.min(count, 5000) * step; t < end; t += step) {
      const open = 2650 + 8 * Math.sin(t / step / 9);
      const close = 2650 + 8 * Math.sin((t / step + 1) / 9);
      bars.push({ time: t, open, high: Math.max(open, close) + 1.5, low: Math.min(open, close) - 1.5, close, volume: 100 });
    }
    return { type: "RATES", requestId, symbol, timeframe, bars, ...(before === undefined ? {} : { before }) };
  };
  const shell = {
    invoke: async (command, args, headers) => {
      bridge.invoked.push(command);
      if (command === "send_bridge_command") {
        bridge.sent.push(args.command);
        if (!bridge.connected) throw new Error("MT5 BridgeEA is not connected");
        if (rates && args.command.type === "GET_RATES") setTimeout(() => bridge.emit(ratesOf(args.command)), 0);
        return null;
      }
      if (command === "journal_shot_save") {
        const shot = { id: `${shots.length + 1}.webp`, account: 0, positionId: Number(headers["x-position"]), kind: headers["x-kind"], mime: "image/webp", size: args.byteLength, createdMs: Date.now() };
        shots.push({ shot, scope: headers["x-scope"], owner: headers["x-owner"], bytes: args });
        return shot;
      }
      if (command === "journal_shot_list") return shots.filter((s) => s.scope === args.scope && (args.owner === undefined || s.owner === args.owner)).map((s) => s.shot);
      if (command === "journal_shot_read") return shots.find((s) => s.shot.id === args.id)?.bytes ?? null;
      if (command === "get_risk_rules" || command === "get_discipline_rules") throw new Error(`Command ${command} not found`);
      return null;
    },
    listen: async (event, handler) => {
      if (event === "mt5:event") handlers.push(handler);
      return () => undefined;
    },
    setTitle: async () => undefined,
  };
  Object.defineProperty(window, "varnelloShell", { value: Object.freeze(shell), writable: false, configurable: false });
  // This program's MetaTrader 5 is set up: the set-up dialog must not open over the screens.
  localStorage.setItem("varnello:mt5-setup-done", "1");
}
