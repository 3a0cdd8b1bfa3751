import { beforeEach, describe, expect, it } from "vitest";
import { APPEARANCE_PRESETS, CHART_SETTINGS_KEY, loadChartSettings, mergeChartAppearance, withAppearancePreset } from "./chartSettings";
import { drawingFromClipboardText, drawingToClipboardText } from "./clipboard";
import { defaultDrawingStyle } from "../tools/registry";
import { DRAWING_TEMPLATES_KEY, DrawingTemplates, applyTemplateStyle } from "./templates";
import { testDrawing } from "./testing";

beforeEach(() => localStorage.clear());

describe("drawing templates", () => {
  it("replaces a template saved twice under one name, trims names and refuses blank ones", () => {
    const t = new DrawingTemplates();
    t.saveStyleTemplate("RECTANGLE", "Zone", { ...defaultDrawingStyle("RECTANGLE"), color: "#ef4444" });
    t.saveStyleTemplate("RECTANGLE", "  Zone  ", { ...defaultDrawingStyle("RECTANGLE"), color: "#22c55e" });
    t.saveStyleTemplate("RECTANGLE", "   ", defaultDrawingStyle("RECTANGLE"));
    t.saveStyleTemplate("RECTANGLE", "Area", defaultDrawingStyle("RECTANGLE"));
    const saved = t.listStyleTemplates("RECTANGLE");
    expect(saved.map((s) => [s.name, s.style.color])).toEqual([
      ["Area", "#38bdf8"],
      ["Zone", "#22c55e"],
    ]);
    expect(saved[0]?.style).not.toHaveProperty("label");
    t.deleteStyleTemplate("RECTANGLE", "Area");
    // A second window reads what the first wrote.
    expect(new DrawingTemplates().listStyleTemplates("RECTANGLE").map((s) => s.name)).toEqual(["Zone"]);
  });

  it("starts a new drawing from the tool's default, always with the built-in text", () => {
    const t = new DrawingTemplates();
    t.setNewDrawingDefault("TEXT", { ...defaultDrawingStyle("TEXT"), label: "Old note", fontSize: 20 });
    expect(t.hasNewDrawingDefault("TEXT")).toBe(true);
    expect(t.newDrawingStyle("TEXT")).toMatchObject({ label: "Setup note", fontSize: 20 });
    t.setNewDrawingDefault("TEXT", null);
    expect(t.hasNewDrawingDefault("TEXT")).toBe(false);
    expect(t.newDrawingStyle("TEXT")).toEqual(defaultDrawingStyle("TEXT"));
    expect(localStorage.getItem(DRAWING_TEMPLATES_KEY)).toBe("{}");
  });

  it("gives each new drawing its own Fibonacci levels", () => {
    const t = new DrawingTemplates();
    t.setNewDrawingDefault("FIBONACCI", defaultDrawingStyle("FIBONACCI"));
    const one = t.newDrawingStyle("FIBONACCI");
    (one.fibLevels[0] as { enabled: boolean }).enabled = false;
    expect(t.newDrawingStyle("FIBONACCI").fibLevels[0]?.enabled).toBe(true);
  });

  it("applies a template over the built-in style and keeps the drawing's own text", () => {
    const current = { ...defaultDrawingStyle("TRENDLINE"), label: "PDH", lineWidth: 4, extendLeft: true };
    const applied = applyTemplateStyle(current, { color: "#ef4444", label: "ignored" }, "TRENDLINE");
    expect(applied).toEqual({ ...defaultDrawingStyle("TRENDLINE"), color: "#ef4444", label: "PDH" });
  });

  it("reads stored templates with their styles checked and bad entries skipped", () => {
    localStorage.setItem(
      DRAWING_TEMPLATES_KEY,
      JSON.stringify({
        HLINE: { saved: [{ name: " B ", style: { lineWidth: 9, color: "#ef4444" }, account: "a@b.c" }, { name: "" }, 5, { name: "A" }] },
        NOT_A_TOOL: { saved: [{ name: "x" }] },
        RAY: { saved: "none", defaultStyle: { lineStyle: "dashed", label: "x" }, defaultAccount: "a@b.c" },
      }),
    );
    const t = new DrawingTemplates();
    expect(t.listStyleTemplates("HLINE").map((s) => [s.name, s.style.lineWidth, s.style.color, s.account ?? null])).toEqual([
      ["A", 2, "#38bdf8", null],
      ["B", 2, "#ef4444", "a@b.c"],
    ]);
    expect(t.newDrawingStyle("RAY")).toMatchObject({ lineStyle: "dashed", label: "" });
    localStorage.setItem(DRAWING_TEMPLATES_KEY, "[1]");
    expect(new DrawingTemplates().listStyleTemplates("HLINE")).toEqual([]);
  });

  it("tells its listeners about every change", () => {
    const t = new DrawingTemplates();
    let calls = 0;
    const stop = t.subscribeTemplatesStatus(() => calls++);
    t.saveStyleTemplate("HLINE", "x", defaultDrawingStyle("HLINE"));
    t.setNewDrawingDefault("HLINE", defaultDrawingStyle("HLINE"));
    stop();
    t.deleteStyleTemplate("HLINE", "x");
    expect(calls).toBe(2);
    expect(t.templatesStatus()).toEqual({ account: null, syncing: false, error: null });
  });
});

describe("clipboard text", () => {
  const d = testDrawing("draw_1", { shared: true, mentorId: "m1" });

  it("round-trips a drawing with every key", () => {
    const text = drawingToClipboardText(d);
    expect(JSON.parse(text)).toEqual({ format: "varnello/drawing", version: 1, drawing: d });
    expect(drawingFromClipboardText(`\n  ${text}`)).toEqual(d);
  });

  it.each<[string, string]>([
    ["empty text", ""],
    ["70,000 characters", `{"format":"varnello/drawing","version":1,"drawing":${JSON.stringify(d)},"pad":"${"x".repeat(70_000)}"}`],
    ["a JSON array", JSON.stringify([{ format: "varnello/drawing", version: 1, drawing: d }])],
    ["version 2", JSON.stringify({ format: "varnello/drawing", version: 2, drawing: d })],
    ["another format", JSON.stringify({ format: "other", version: 1, drawing: d })],
    ["broken JSON", '{"format":'],
    ["plain text", "buy the dip"],
    ["a drawing that does not normalise", JSON.stringify({ format: "varnello/drawing", version: 1, drawing: { ...d, p1: null } })],
  ])("pastes nothing from %s", (_, text) => {
    expect(drawingFromClipboardText(text)).toBeNull();
  });
});

describe("chart settings", () => {
  it("loads the defaults under what is stored, appearance key by key", () => {
    localStorage.setItem(CHART_SETTINGS_KEY, JSON.stringify({ timezone: "Asia/Tokyo", appearance: { upColor: "#000000" } }));
    const s = loadChartSettings();
    expect(s).toMatchObject({ timezone: "Asia/Tokyo", hour12: false, showBidAskLines: true, showCandleTimer: true });
    expect(s.appearance).toEqual({ ...APPEARANCE_PRESETS.dark, upColor: "#000000" });
    for (const bad of ["{", "[]", "7"]) {
      localStorage.setItem(CHART_SETTINGS_KEY, bad);
      expect(loadChartSettings().appearance).toEqual(APPEARANCE_PRESETS.dark);
    }
  });

  it("restores a preset's background after an edit, and the edit keeps the preset's name", () => {
    const edited = mergeChartAppearance(loadChartSettings(), { backgroundColor: "#123456" });
    expect(edited.appearance.preset).toBe("dark");
    expect(withAppearancePreset(edited, "dark").appearance.backgroundColor).toBe("#0b0f17");
    expect(withAppearancePreset(edited, "light").appearance).toEqual(APPEARANCE_PRESETS.light);
  });
});
