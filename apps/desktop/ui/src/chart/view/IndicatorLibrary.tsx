// The indicator library: search the catalogue and add an indicator to every chart.
import { useEffect, useRef, useState } from "react";
import { MAX_INDICATORS } from "../model/indicators/catalog";
import { indicatorStore, useIndicators } from "../indicatorStore";
import { matchCatalog } from "./indicatorTexts";

export function IndicatorLibrary() {
  const open = useIndicators((s) => s.libraryOpen);
  if (!open) return null;
  return <LibraryDialog />;
}

function LibraryDialog() {
  const count = useIndicators((s) => s.indicators.length);
  const [query, setQuery] = useState("");
  const [added, setAdded] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const close = () => indicatorStore().getState().setLibraryOpen(false);
  const full = count >= MAX_INDICATORS;
  const matches = matchCatalog(query);

  useEffect(() => {
    search.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") indicatorStore().getState().setLibraryOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const footer = full
    ? `This chart holds the most indicators allowed (${MAX_INDICATORS}). Remove one to add another.`
    : (added ?? `${count} of ${MAX_INDICATORS} indicators on this chart`);

  return (
    <div
      className="vn-ind-backdrop"
      onPointerDown={(e) => {
        if (box.current && e.target instanceof Node && !box.current.contains(e.target)) close();
      }}
    >
      <div className="vn-ind-library" role="dialog" aria-modal="true" aria-label="Indicators" ref={box}>
        <header className="vn-ind-library__head">
          <h2>Indicators</h2>
          <button type="button" className="icon" aria-label="Close" onClick={close}>
            ×
          </button>
        </header>
        <input
          ref={search}
          type="search"
          placeholder="Search indicators"
          aria-label="Search indicators"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div className="vn-ind-library__list">
          {matches.length === 0 && <p className="muted">No indicator matches “{query}”.</p>}
          {matches.map((entry) => (
            <button
              key={entry.type}
              type="button"
              className="vn-ind-library__entry"
              disabled={full}
              onClick={() => {
                if (indicatorStore().getState().addIndicator(entry.type)) {
                  setAdded(`${entry.shortName} added · ${indicatorStore().getState().indicators.length} of ${MAX_INDICATORS} on this chart`);
                }
              }}
            >
              <strong>
                {entry.name} <span className="muted">{entry.shortName}</span>
              </strong>
              <span>{entry.description}</span>
              <span className="muted">{entry.category}</span>
            </button>
          ))}
        </div>
        <footer className="vn-ind-library__foot">
          <span role="status">{footer}</span>
          <button type="button" onClick={close}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
