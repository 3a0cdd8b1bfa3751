// The template menu of the drawing settings dialog: saved styles of the tool, the built-in
// style and the style new drawings start with, and where they are kept.
import { useState, useSyncExternalStore } from "react";
import type { DrawingStyle } from "../model/drawing";
import { defaultDrawingStyle, isDrawingTool } from "../tools/registry";
import { applyTemplateStyle, drawingTemplates } from "../model/templates";

export function TemplateMenu({ tool, style, apply }: { tool: string; style: DrawingStyle; apply: (style: DrawingStyle) => void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const status = useSyncExternalStore(
    (l) => drawingTemplates.subscribeTemplatesStatus(l),
    () => drawingTemplates.templatesStatus(),
  );
  if (!isDrawingTool(tool)) return null;
  const saved = drawingTemplates.listStyleTemplates(tool);
  const hasDefault = drawingTemplates.hasNewDrawingDefault(tool);
  let line: string;
  if (status.account === null) line = "Saved on this device. Sign in to Varnello Cloud to sync.";
  else if (status.syncing) line = "Syncing with Varnello Cloud…";
  else if (status.error !== null) line = `Cloud sync failed: ${status.error}`;
  else line = `Synced to ${status.account}`;
  return (
    <div className="vn-draw-template">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => {
          if (!open) drawingTemplates.refreshTemplates();
          setOpen(!open);
        }}
      >
        Template ▾
      </button>
      {open && (
        <div className="vn-draw-template__menu" role="menu">
          <form
            onSubmit={(e) => {
              e.preventDefault();
              if (name.trim() === "") return;
              drawingTemplates.saveStyleTemplate(tool, name, style);
              setName("");
            }}
          >
            <input aria-label="Template name" placeholder="Save as…" value={name} onChange={(e) => setName(e.target.value)} />
            <button type="submit" disabled={name.trim() === ""}>
              Save
            </button>
          </form>
          {saved.map((t) => (
            <div key={t.name} className="vn-draw-template__item">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  apply(applyTemplateStyle(style, t.style, tool));
                  setOpen(false);
                }}
              >
                {t.name}
              </button>
              <button type="button" className="icon" aria-label={`Delete template ${t.name}`} onClick={() => drawingTemplates.deleteStyleTemplate(tool, t.name)}>
                ×
              </button>
            </div>
          ))}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              apply(applyTemplateStyle(style, defaultDrawingStyle(tool), tool));
              setOpen(false);
            }}
          >
            Apply defaults
          </button>
          <button type="button" role="menuitem" onClick={() => drawingTemplates.setNewDrawingDefault(tool, style)}>
            Use as default for new drawings
          </button>
          {hasDefault && (
            <button type="button" role="menuitem" onClick={() => drawingTemplates.setNewDrawingDefault(tool, null)}>
              Reset new-drawing default
            </button>
          )}
          <p className="muted">{line}</p>
        </div>
      )}
    </div>
  );
}
