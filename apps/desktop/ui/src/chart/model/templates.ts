// Drawing templates: named styles of a tool that the user saved, and the style each new
// drawing of a tool starts with. They live in the window's local storage; a window reads
// them once and writes its whole copy on every change.

import { readStorage, writeStorage } from "../../terminal/storage";
import { defaultDrawingStyle, isDrawingTool } from "../tools/registry";
import type { DrawingStyle } from "./drawing";
import type { DrawingTool } from "../tools/registry";
import { normalizeDrawingStyle } from "./normalizeDrawing";

export const DRAWING_TEMPLATES_KEY = "varnello:drawing-templates:v1";

/** A drawing style without its text: a template never carries a drawing's label. */
export type TemplateStyle = Omit<DrawingStyle, "label">;

export interface SavedTemplate {
  name: string;
  style: TemplateStyle;
  /** The account it was saved or synced under; absent for one made here while signed out. */
  account?: string;
}

export interface ToolTemplates {
  saved: SavedTemplate[];
  defaultStyle?: TemplateStyle;
  defaultAccount?: string;
}

export type TemplateStore = Partial<Record<DrawingTool, ToolTemplates>>;

export interface TemplatesStatus {
  account: string | null;
  syncing: boolean;
  error: string | null;
}

function withoutLabel(style: Partial<DrawingStyle>): Partial<TemplateStyle> {
  const { label: _label, ...rest } = style;
  return rest;
}

function copyStyle<T extends Partial<DrawingStyle>>(style: T): T {
  return style.fibLevels === undefined ? { ...style } : { ...style, fibLevels: style.fibLevels.map((l) => ({ ...l })) };
}

/** A stored template style, checked as a drawing's style is, without its label. */
function readTemplateStyle(tool: DrawingTool, value: unknown): TemplateStyle {
  return withoutLabel(normalizeDrawingStyle(tool, value)) as TemplateStyle;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readToolTemplates(tool: DrawingTool, value: unknown): ToolTemplates | null {
  if (!isObject(value)) return null;
  const saved: SavedTemplate[] = [];
  for (const entry of Array.isArray(value.saved) ? value.saved : []) {
    if (!isObject(entry) || typeof entry.name !== "string") continue;
    const name = entry.name.trim();
    if (name === "" || saved.some((t) => t.name === name)) continue;
    const t: SavedTemplate = { name, style: readTemplateStyle(tool, entry.style) };
    if (typeof entry.account === "string") t.account = entry.account;
    saved.push(t);
  }
  const out: ToolTemplates = { saved: sortByName(saved) };
  if (isObject(value.defaultStyle)) {
    out.defaultStyle = readTemplateStyle(tool, value.defaultStyle);
    if (typeof value.defaultAccount === "string") out.defaultAccount = value.defaultAccount;
  }
  return out;
}

function sortByName(list: SavedTemplate[]): SavedTemplate[] {
  return list.sort((a, b) => a.name.localeCompare(b.name));
}

/** Reads the stored templates: missing, unreadable or malformed text gives none. */
export function readTemplateStore(): TemplateStore {
  const text = readStorage(DRAWING_TEMPLATES_KEY);
  if (text === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (!isObject(parsed)) return {};
  const store: TemplateStore = {};
  for (const [tool, value] of Object.entries(parsed)) {
    if (!isDrawingTool(tool)) continue;
    const t = readToolTemplates(tool, value);
    if (t !== null) store[tool] = t;
  }
  return store;
}

/** One window's template store: read on first use, then kept in memory and written whole. */
export class DrawingTemplates {
  private store: TemplateStore | null = null;
  private readonly listeners = new Set<() => void>();
  private status: TemplatesStatus = { account: null, syncing: false, error: null };

  private current(): TemplateStore {
    this.store ??= readTemplateStore();
    return this.store;
  }

  private replace(tool: DrawingTool, member: ToolTemplates): void {
    const next: TemplateStore = Object.fromEntries(Object.entries(this.current()).filter(([t]) => t !== tool));
    if (member.saved.length > 0 || member.defaultStyle !== undefined) next[tool] = member;
    this.store = next;
    writeStorage(DRAWING_TEMPLATES_KEY, JSON.stringify(next));
    this.status = { ...this.status };
    for (const listener of this.listeners) listener();
  }

  listStyleTemplates(tool: DrawingTool): SavedTemplate[] {
    return this.current()[tool]?.saved ?? [];
  }

  /** Saves or replaces the template of that name; a name of blanks saves nothing. */
  saveStyleTemplate(tool: DrawingTool, name: string, style: Partial<DrawingStyle>): void {
    const trimmed = name.trim();
    if (trimmed === "") return;
    const member = this.current()[tool] ?? { saved: [] };
    const entry: SavedTemplate = { name: trimmed, style: copyStyle(withoutLabel(style)) as TemplateStyle };
    const saved = sortByName([...member.saved.filter((t) => t.name !== trimmed), entry]);
    this.replace(tool, { ...member, saved });
  }

  deleteStyleTemplate(tool: DrawingTool, name: string): void {
    const member = this.current()[tool];
    if (member === undefined) return;
    this.replace(tool, { ...member, saved: member.saved.filter((t) => t.name !== name) });
  }

  /** Sets the style new drawings of the tool start with, or clears it with null. */
  setNewDrawingDefault(tool: DrawingTool, style: Partial<DrawingStyle> | null): void {
    const saved = this.current()[tool]?.saved ?? [];
    this.replace(tool, style === null ? { saved } : { saved, defaultStyle: copyStyle(withoutLabel(style)) as TemplateStyle });
  }

  hasNewDrawingDefault(tool: DrawingTool): boolean {
    return this.current()[tool]?.defaultStyle !== undefined;
  }

  /** The style a new drawing of the tool starts with; its text is always the built-in one. */
  newDrawingStyle(tool: DrawingTool): DrawingStyle {
    const builtIn = defaultDrawingStyle(tool);
    const custom = this.current()[tool]?.defaultStyle;
    return custom === undefined ? builtIn : copyStyle({ ...builtIn, ...custom, label: builtIn.label });
  }

  templatesStatus(): TemplatesStatus {
    return this.status;
  }

  /** Called after every change of the templates or their status; returns the unsubscribe. */
  subscribeTemplatesStatus(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

/** A template applied to a drawing: the built-in style under the template, the drawing's own text kept. */
export function applyTemplateStyle(current: DrawingStyle, template: Partial<DrawingStyle>, tool: string): DrawingStyle {
  return copyStyle({ ...defaultDrawingStyle(tool), ...withoutLabel(template), label: current.label });
}

/** The window's templates. */
export const drawingTemplates = new DrawingTemplates();
