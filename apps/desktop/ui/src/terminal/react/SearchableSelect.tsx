// The interface's select control: a button showing the chosen option and a menu of grouped
// options, with an optional search field. Its menu is drawn over everything (fixed to the
// window), so a header or dock that clips its contents does not cut it off. Keys typed into it
// stay in it: the chart's shortcuts skip anything inside `.vn-sel` and `.vn-sel-menu`.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import "./searchableSelect.css";

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectGroup {
  label: string;
  options: readonly SelectOption[];
}

export interface SearchableSelectProps {
  groups: readonly SelectGroup[];
  value: string;
  onChange: (value: string) => void;
  /** The button's text for a value that is not among the options. */
  fallbackLabel: string;
  /** The control's accessible name and tooltip. */
  label: string;
  /** A search field at the top of the menu, with this placeholder. */
  searchPlaceholder?: string;
  className?: string;
}

/** The groups holding only the options whose label or value contains every word of the query. */
export function filterGroups(groups: readonly SelectGroup[], query: string): SelectGroup[] {
  // "−" (U+2212) is how offsets are written, a trader types "-"; "_" in a zone id reads as a blank.
  const plain = (text: string) => text.toLowerCase().replace(/\u2212/g, "-").replace(/_/g, " ");
  const words = plain(query).split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return groups.filter((g) => g.options.length > 0);
  const out: SelectGroup[] = [];
  for (const g of groups) {
    const options = g.options.filter((o) => {
      const hay = plain(`${o.label} ${o.value}`);
      return words.every((w) => hay.includes(w));
    });
    if (options.length > 0) out.push({ label: g.label, options });
  }
  return out;
}

interface MenuPlace {
  top: number;
  left: number;
  maxHeight: number;
}

const MENU_GAP = 4;
const MENU_MIN_HEIGHT = 160;

function placeBelow(button: HTMLElement): MenuPlace {
  const r = button.getBoundingClientRect();
  const below = window.innerHeight - r.bottom - MENU_GAP * 2;
  const above = r.top - MENU_GAP * 2;
  // Opens upwards only when the room below is too small and there is more above.
  if (below < MENU_MIN_HEIGHT && above > below) return { top: Math.max(MENU_GAP, r.top - MENU_GAP - above), left: r.left, maxHeight: above };
  return { top: r.bottom + MENU_GAP, left: r.left, maxHeight: below };
}

export function SearchableSelect({ groups, value, onChange, fallbackLabel, label, searchPlaceholder, className }: SearchableSelectProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<MenuPlace | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const listId = useId();

  const shown = useMemo(() => filterGroups(groups, query), [groups, query]);
  const flat = useMemo(() => shown.flatMap((g) => g.options), [shown]);
  const current = useMemo(() => {
    for (const g of groups) for (const o of g.options) if (o.value === value) return o.label;
    return fallbackLabel;
  }, [groups, value, fallbackLabel]);

  const close = (refocus: boolean) => {
    setOpen(false);
    setQuery("");
    if (refocus) buttonRef.current?.focus();
  };
  const choose = (option: SelectOption | undefined) => {
    if (option === undefined) return;
    close(true);
    if (option.value !== value) onChange(option.value);
  };

  useLayoutEffect(() => {
    if (!open || buttonRef.current === null) return;
    setPlace(placeBelow(buttonRef.current));
    const at = flat.findIndex((o) => o.value === value);
    setActive(at < 0 ? 0 : at);
    (searchRef.current ?? menuRef.current)?.focus();
    // Placed and focused once per opening; the options' order is fixed while it is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target;
      if (!(t instanceof Node)) return;
      if (menuRef.current?.contains(t) || buttonRef.current?.contains(t)) return;
      close(false);
    };
    const onResize = () => close(false);
    document.addEventListener("pointerdown", onDown, true);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    menuRef.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [open, active]);

  const onMenuKey = (e: KeyboardEvent) => {
    // Whatever is typed here is the menu's: not a chart shortcut, not the popover's Escape.
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      close(true);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (flat.length > 0) setActive((a) => (a + (e.key === "ArrowDown" ? 1 : flat.length - 1)) % flat.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      choose(flat[active]);
    } else if (e.key === "Tab") {
      close(false);
    }
  };

  let index = 0;
  return (
    <>
      <button
        type="button"
        ref={buttonRef}
        className={className === undefined ? "vn-sel" : `vn-sel ${className}`}
        aria-label={label}
        title={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close(false) : setOpen(true))}
        onKeyDown={(e) => {
          if (!open && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span className="vn-sel__value">{current}</span>
        <span className="vn-sel__caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div
          ref={menuRef}
          className="vn-sel-menu"
          tabIndex={-1}
          style={place === null ? { visibility: "hidden" } : { top: place.top, left: place.left, maxHeight: place.maxHeight }}
          onKeyDown={onMenuKey}
        >
          {searchPlaceholder !== undefined && (
            <input
              ref={searchRef}
              type="search"
              className="vn-sel-menu__search"
              placeholder={searchPlaceholder}
              aria-label={searchPlaceholder}
              aria-controls={listId}
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setActive(0);
              }}
            />
          )}
          <div className="vn-sel-menu__list" role="listbox" id={listId} aria-label={label}>
            {shown.length === 0 && <div className="vn-sel-menu__empty">No matches</div>}
            {shown.map((g) => (
              <div key={g.label} role="group" aria-label={g.label}>
                <div className="vn-sel-menu__group">{g.label}</div>
                {g.options.map((o) => {
                  const i = index++;
                  return (
                    <div
                      key={`${g.label}|${o.value}`}
                      role="option"
                      aria-selected={o.value === value}
                      data-index={i}
                      data-value={o.value}
                      className={i === active ? "vn-sel-menu__option is-active" : "vn-sel-menu__option"}
                      // Keeps the focus in the search field; the choice is the click's.
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => choose(o)}
                    >
                      {o.label}
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
        </div>
      )}
    </>
  );
}
