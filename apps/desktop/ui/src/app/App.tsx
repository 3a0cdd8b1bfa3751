import { formatMoney, formatPrice, formatSignedMoney, formatVolume } from "../terminal/numbers";
import type { PositionItem } from "../terminal/protocol";
import { MOCK_KIND } from "../terminal/mock/mockTransport";
import { closePrice } from "../terminal/tradingMath";
import { useTerminal } from "./storeContext";
import { useTick } from "./useTick";

const STATE_LABELS = {
  disconnected: "Disconnected",
  connecting: "Connecting…",
  connected: "Connected",
  error: "Connection error",
} as const;

function TopBar() {
  const connectionState = useTerminal((s) => s.connectionState);
  const status = useTerminal((s) => s.bridgeStatus);
  const simulated = useTerminal((s) => s.transport?.kind === MOCK_KIND);
  const mt5 = status.mt5Connected ? `MT5 ${status.eaVersion ?? ""}`.trim() : "MT5 not connected";
  return (
    <header className="topbar">
      <span className="brand">Varnello</span>
      <span className={`conn conn-${connectionState}`} data-testid="connection-state">
        {STATE_LABELS[connectionState]}
      </span>
      <span className={status.mt5Connected ? "mt5 ok" : "mt5"} data-testid="bridge-status">
        {mt5}
      </span>
      {simulated && (
        <span className="badge sim" data-testid="simulator-mode">
          Simulator Mode
        </span>
      )}
    </header>
  );
}

function Figure({ label, value, tone, testId }: { label: string; value: string; tone?: string; testId?: string }) {
  return (
    <div className="figure">
      <span className="label">{label}</span>
      <span className={`value ${tone ?? ""}`} data-testid={testId}>
        {value}
      </span>
    </div>
  );
}

function tone(x: number): string {
  return x > 0.004 ? "up" : x < -0.004 ? "down" : "";
}

function AccountPanel() {
  const account = useTerminal((s) => s.account);
  const positions = useTerminal((s) => s.positions);
  if (!account) {
    return (
      <section className="panel account" data-testid="account">
        <h2>Account</h2>
        <p className="muted">Waiting for the account…</p>
      </section>
    );
  }
  const floating = positions.reduce((sum, p) => sum + p.profit + p.swap, 0);
  const { risk } = account;
  return (
    <section className="panel account" data-testid="account">
      <h2>
        Account <span data-testid="account-login">{account.login}</span>
      </h2>
      <div className="figures">
        <Figure label="Balance" value={formatMoney(account.balance)} testId="balance" />
        <Figure label="Equity" value={formatMoney(account.equity)} testId="equity" />
        <Figure label="Floating P/L" value={formatSignedMoney(floating)} tone={tone(floating)} />
        <Figure label="Margin" value={formatMoney(account.margin)} />
        <Figure label="Free margin" value={formatMoney(account.freeMargin)} />
        <Figure
          label="Daily loss"
          value={`${formatMoney(risk.dailyLossUsed)} / ${formatMoney(risk.dailyLossLimit)}`}
          tone={risk.dailyLossUsed > 0 ? "down" : ""}
        />
      </div>
      {risk.isLocked && (
        <p className="lock" role="alert">
          {risk.lockReason ?? "Trading is locked"}
        </p>
      )}
    </section>
  );
}

function QuotePanel() {
  const symbol = useTerminal((s) => s.activeSymbol);
  const digits = useTerminal((s) => s.symbolInfos[s.activeSymbol]?.digits ?? 5);
  const tick = useTick(symbol);
  return (
    <section className="panel quote" data-testid="quote">
      <h2 data-testid="active-symbol">{symbol}</h2>
      {tick ? (
        <div className="prices">
          <Figure label="Bid" value={formatPrice(tick.bid, digits)} testId="bid" />
          <Figure label="Ask" value={formatPrice(tick.ask, digits)} testId="ask" />
          <Figure label="Spread" value={String(tick.spread)} />
        </div>
      ) : (
        <p className="muted">Waiting for quotes…</p>
      )}
    </section>
  );
}

function PositionRow({ p }: { p: PositionItem }) {
  const digits = useTerminal((s) => s.symbolInfos[p.symbol]?.digits ?? 5);
  const tick = useTick(p.symbol);
  const current = tick ? closePrice(p.side, tick.bid, tick.ask) : Number.NaN;
  return (
    <tr data-testid={`position-${p.ticket}`}>
      <td>{p.ticket}</td>
      <td>{p.symbol}</td>
      <td className={p.side === "BUY" ? "up" : "down"}>{p.side}</td>
      <td className="num">{formatVolume(p.volume)}</td>
      <td className="num">{formatPrice(p.openPrice, digits)}</td>
      <td className="num">{formatPrice(current, digits)}</td>
      <td className="num">{p.sl > 0 ? formatPrice(p.sl, digits) : "—"}</td>
      <td className="num">{p.tp > 0 ? formatPrice(p.tp, digits) : "—"}</td>
      <td className="num">{formatMoney(p.swap)}</td>
      <td className={`num ${tone(p.profit)}`} data-testid="position-profit">
        {formatSignedMoney(p.profit)}
      </td>
    </tr>
  );
}

function PositionsPanel() {
  const positions = useTerminal((s) => s.positions);
  return (
    <section className="panel positions" data-testid="positions">
      <h2>Positions ({positions.length})</h2>
      {positions.length === 0 ? (
        <p className="muted">No open positions.</p>
      ) : (
        <table>
          <thead>
            <tr>
              <th>Ticket</th>
              <th>Symbol</th>
              <th>Side</th>
              <th className="num">Volume</th>
              <th className="num">Open</th>
              <th className="num">Price</th>
              <th className="num">S/L</th>
              <th className="num">T/P</th>
              <th className="num">Swap</th>
              <th className="num">Profit</th>
            </tr>
          </thead>
          <tbody>
            {positions.map((p) => (
              <PositionRow key={p.ticket} p={p} />
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

export function App() {
  return (
    <div className="app">
      <TopBar />
      <main className="main">
        <QuotePanel />
        <AccountPanel />
        <PositionsPanel />
      </main>
    </div>
  );
}
