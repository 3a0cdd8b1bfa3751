// Mistake and emotion tags: the presets and the trader's own, as chips that toggle.

import { useState } from "react";
import { TAGS_MAX, TAG_MAX, cleanTag, hasTag, toggleTag } from "./entries";

export function TagField({
  label,
  presets,
  tags,
  readOnly,
  onChange,
}: {
  label: string;
  presets: readonly string[];
  tags: readonly string[];
  readOnly: boolean;
  onChange: (tags: string[]) => void;
}) {
  const [typed, setTyped] = useState("");
  const own = tags.filter((t) => !hasTag(presets, t));
  const full = tags.length >= TAGS_MAX;
  return (
    <div className="tag-field" role="group" aria-label={label}>
      <span className="label">{label}</span>
      <div className="chips">
        {[...presets, ...own].map((chip) => {
          const pressed = hasTag(tags, chip);
          return (
            <button
              key={chip}
              type="button"
              className="chip"
              aria-pressed={pressed}
              disabled={readOnly || (!pressed && full)}
              onClick={() => onChange(toggleTag(tags, chip))}
            >
              {chip}
            </button>
          );
        })}
        {!readOnly && (
          <input
            type="text"
            className="chip-input"
            placeholder="+ Add"
            maxLength={TAG_MAX}
            aria-label={`Add your own ${label.toLowerCase()}`}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              const clean = cleanTag(typed);
              if (clean !== "" && !hasTag(tags, clean)) onChange(toggleTag(tags, clean));
              setTyped("");
            }}
          />
        )}
      </div>
    </div>
  );
}
