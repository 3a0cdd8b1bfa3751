// Drawing templates: named styles of a tool that the user saved, and the style each new
// drawing of a tool starts with. They live in the window's local storage and, while the user is
// signed in, in the account too. A window keeps its copy in memory and reads the stored one
// again before every change, so it does not write back another window's stale state.

import { errorText } from "../../terminal/errors";
import { readStorage, writeStorage } from "../../terminal/storage";
import { DRAWING_TOOLS, defaultDrawingStyle, isDrawingTool } from "../tools/registry";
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
  /** Its save to the account failed: the next sync uploads it. */
  dirty?: true;
}

export interface ToolTemplates {
  saved: SavedTemplate[];
  defaultStyle?: TemplateStyle;
  defaultAccount?: string;
  defaultDirty?: true;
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
    if (entry.dirty === true) t.dirty = true;
    saved.push(t);
  }
  const out: ToolTemplates = { saved: sortByName(saved) };
  if (isObject(value.defaultStyle)) {
    out.defaultStyle = readTemplateStyle(tool, value.defaultStyle);
    if (typeof value.defaultAccount === "string") out.defaultAccount = value.defaultAccount;
    if (value.defaultDirty === true) out.defaultDirty = true;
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

/** The account's templates on the web service. */
export interface TemplatesBinding {
  account: string;
  list(): Promise<unknown>;
  save(template: CloudTemplate): Promise<unknown>;
  remove(key: Omit<CloudTemplate, "style">): Promise<void>;
}

export type TemplateKind = "template" | "default";

export interface CloudTemplate {
  tool: DrawingTool;
  kind: TemplateKind;
  name: string;
  style: TemplateStyle;
}

/** A cloud template's identity: tool, kind and name, NUL-separated. */
export function templateKey(tool: string, kind: TemplateKind, name: string): string {
  return `${tool}\0${kind}\0${name}`;
}

/** The account's templates as the list answers them: each with a known tool and kind and an object style. */
export function readCloudTemplates(answer: unknown): CloudTemplate[] {
  if (!Array.isArray(answer)) throw new Error("The drawing templates in your account could not be read");
  const out: CloudTemplate[] = [];
  for (const entry of answer) {
    if (!isObject(entry)) continue;
    const { tool, kind, name, style } = entry;
    if (typeof tool !== "string" || !isDrawingTool(tool) || (kind !== "template" && kind !== "default") || !isObject(style)) continue;
    const trimmed = typeof name === "string" ? name.trim() : "";
    if (kind === "template" && trimmed === "") continue;
    out.push({ tool, kind, name: kind === "default" ? "" : trimmed, style: readTemplateStyle(tool, style) });
  }
  return out;
}

export const TEMPLATES_REFRESH_MS = 30_000;

/** One window's template store, with its account binding. */
export class DrawingTemplates {
  private store: TemplateStore | null = null;
  private readonly listeners = new Set<() => void>();
  private status: TemplatesStatus = { account: null, syncing: false, error: null };
  private binding: TemplatesBinding | null = null;
  private lastSync = 0;
  /** Keys changed here while the current sync runs; null while none runs. */
  private localChanges: Set<string> | null = null;
  /** The binding's saves and removes, one after another, so the last change of a template lands last. */
  private queue: Promise<unknown> = Promise.resolve();

  private current(): TemplateStore {
    this.store ??= readTemplateStore();
    return this.store;
  }

  /** The stored copy, read again: another window may have changed it. */
  private fresh(): TemplateStore {
    this.store = readTemplateStore();
    return this.store;
  }

  private notify(): void {
    this.status = { ...this.status };
    for (const listener of this.listeners) listener();
  }

  private setStatus(partial: Partial<TemplatesStatus>): void {
    this.status = { ...this.status, ...partial };
    for (const listener of this.listeners) listener();
  }

  private write(next: TemplateStore): void {
    this.store = next;
    writeStorage(DRAWING_TEMPLATES_KEY, JSON.stringify(next));
    this.notify();
  }

  private replace(tool: DrawingTool, member: ToolTemplates): void {
    const next: TemplateStore = Object.fromEntries(Object.entries(this.current()).filter(([t]) => t !== tool));
    if (member.saved.length > 0 || member.defaultStyle !== undefined) next[tool] = member;
    this.write(next);
  }

  listStyleTemplates(tool: DrawingTool): SavedTemplate[] {
    return this.current()[tool]?.saved ?? [];
  }

  /** Saves or replaces the template of that name; a name of blanks saves nothing. */
  saveStyleTemplate(tool: DrawingTool, name: string, style: Partial<DrawingStyle>): void {
    const trimmed = name.trim();
    if (trimmed === "") return;
    const member = this.fresh()[tool] ?? { saved: [] };
    const entry: SavedTemplate = { name: trimmed, style: copyStyle(withoutLabel(style)) as TemplateStyle };
    if (this.binding !== null) entry.account = this.binding.account;
    const saved = sortByName([...member.saved.filter((t) => t.name !== trimmed), entry]);
    this.replace(tool, { ...member, saved });
    const key = templateKey(tool, "template", trimmed);
    this.cloudStep(key, (b) => b.save({ tool, kind: "template", name: trimmed, style: entry.style }), () => this.markDirty(tool, trimmed));
  }

  deleteStyleTemplate(tool: DrawingTool, name: string): void {
    const member = this.fresh()[tool];
    if (member === undefined) return;
    this.replace(tool, { ...member, saved: member.saved.filter((t) => t.name !== name) });
    this.cloudStep(templateKey(tool, "template", name), (b) => b.remove({ tool, kind: "template", name }));
  }

  /** Sets the style new drawings of the tool start with, or clears it with null. */
  setNewDrawingDefault(tool: DrawingTool, style: Partial<DrawingStyle> | null): void {
    const saved = this.fresh()[tool]?.saved ?? [];
    const key = templateKey(tool, "default", "");
    if (style === null) {
      this.replace(tool, { saved });
      this.cloudStep(key, (b) => b.remove({ tool, kind: "default", name: "" }));
      return;
    }
    const member: ToolTemplates = { saved, defaultStyle: copyStyle(withoutLabel(style)) as TemplateStyle };
    if (this.binding !== null) member.defaultAccount = this.binding.account;
    this.replace(tool, member);
    const defaultStyle = member.defaultStyle as TemplateStyle;
    this.cloudStep(key, (b) => b.save({ tool, kind: "default", name: "", style: defaultStyle }), () => this.markDirty(tool, null));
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

  private enqueue<T>(op: () => Promise<T>): Promise<T> {
    const run = this.queue.then(op);
    this.queue = run.catch(() => undefined);
    return run;
  }

  /** After a local change: noted for a running sync, then sent to the account in the background. */
  private cloudStep(key: string, op: (b: TemplatesBinding) => Promise<unknown>, onFailure?: () => void): void {
    this.localChanges?.add(key);
    const binding = this.binding;
    if (binding === null) return;
    this.enqueue(() => op(binding)).then(
      () => {
        if (this.binding === binding && this.status.error !== null) this.setStatus({ error: null });
      },
      (e: unknown) => {
        if (this.binding !== binding) return;
        onFailure?.();
        this.setStatus({ error: errorText(e) });
      },
    );
  }

  /** A save that failed: the template (or the default with `name` null) waits for the next sync. */
  private markDirty(tool: DrawingTool, name: string | null): void {
    const member = this.fresh()[tool];
    if (member === undefined) return;
    if (name === null) {
      if (member.defaultStyle !== undefined) this.replace(tool, { ...member, defaultDirty: true });
      return;
    }
    if (!member.saved.some((t) => t.name === name)) return;
    this.replace(tool, { ...member, saved: member.saved.map((t) => (t.name === name ? { ...t, dirty: true as const } : t)) });
  }

  bindTemplatesAccount(binding: TemplatesBinding | null): void {
    if ((binding?.account ?? null) === (this.binding?.account ?? null)) return;
    this.binding = binding;
    this.localChanges = null;
    this.lastSync = 0;
    this.queue = Promise.resolve();
    this.setStatus({ account: binding?.account ?? null, syncing: false, error: null });
    if (binding !== null) void this.sync(binding);
  }

  /** Syncs when bound, not syncing, and the last sync is at least `maxAgeMs` old. */
  refreshTemplates(maxAgeMs = TEMPLATES_REFRESH_MS): void {
    const binding = this.binding;
    if (binding === null || this.status.syncing || Date.now() - this.lastSync < maxAgeMs) return;
    void this.sync(binding);
  }

  private async sync(binding: TemplatesBinding): Promise<void> {
    const changes = new Set<string>();
    this.localChanges = changes;
    this.setStatus({ syncing: true });
    try {
      const server = readCloudTemplates(await binding.list());
      if (this.binding !== binding) return;
      const serverKeys = new Set(server.map((t) => templateKey(t.tool, t.kind, t.name)));
      const uploads: CloudTemplate[] = [];
      const local = this.fresh();
      for (const tool of DRAWING_TOOLS) {
        const member = local[tool];
        if (member === undefined) continue;
        const serverDefault = serverKeys.has(templateKey(tool, "default", ""));
        if (member.defaultStyle !== undefined && (member.defaultDirty === true || (member.defaultAccount === undefined && !serverDefault))) {
          uploads.push({ tool, kind: "default", name: "", style: member.defaultStyle });
        }
        for (const t of member.saved) {
          if (t.dirty === true || (t.account === undefined && !serverKeys.has(templateKey(tool, "template", t.name)))) {
            uploads.push({ tool, kind: "template", name: t.name, style: t.style });
          }
        }
      }
      const uploaded: CloudTemplate[] = [];
      for (const t of uploads) {
        await this.enqueue(() => binding.save(t));
        if (this.binding !== binding) return;
        uploaded.push(t);
      }
      this.write(rebuiltStore(binding.account, [...server, ...uploaded], this.fresh(), changes));
      this.lastSync = Date.now();
      this.setStatus({ syncing: false, error: null });
    } catch (e) {
      if (this.binding === binding) this.setStatus({ syncing: false, error: errorText(e) });
    } finally {
      if (this.localChanges === changes) this.localChanges = null;
    }
  }
}

/**
 * The store after a sync: the account's templates (an upload replaces the server's entry of its
 * key), except that for the keys changed here during the sync the local state wins.
 */
function rebuiltStore(account: string, entries: readonly CloudTemplate[], local: TemplateStore, changed: ReadonlySet<string>): TemplateStore {
  const byKey = new Map<string, CloudTemplate>();
  for (const t of entries) byKey.set(templateKey(t.tool, t.kind, t.name), t);
  const next: TemplateStore = {};
  const member = (tool: DrawingTool): ToolTemplates => (next[tool] ??= { saved: [] });
  for (const [key, t] of byKey) {
    if (changed.has(key)) continue;
    if (t.kind === "default") Object.assign(member(t.tool), { defaultStyle: t.style, defaultAccount: account });
    else member(t.tool).saved.push({ name: t.name, style: t.style, account });
  }
  for (const tool of DRAWING_TOOLS) {
    const mine = local[tool];
    if (mine === undefined) continue;
    if (mine.defaultStyle !== undefined && changed.has(templateKey(tool, "default", ""))) {
      Object.assign(member(tool), { defaultStyle: mine.defaultStyle, defaultAccount: account });
    }
    for (const t of mine.saved) {
      if (changed.has(templateKey(tool, "template", t.name))) member(tool).saved.push({ ...t, account });
    }
  }
  const out: TemplateStore = {};
  for (const tool of DRAWING_TOOLS) {
    const m = next[tool];
    if (m === undefined || (m.saved.length === 0 && m.defaultStyle === undefined)) continue;
    sortByName(m.saved);
    out[tool] = m;
  }
  return out;
}

/** A template applied to a drawing: the built-in style under the template, the drawing's own text kept. */
export function applyTemplateStyle(current: DrawingStyle, template: Partial<DrawingStyle>, tool: string): DrawingStyle {
  return copyStyle({ ...defaultDrawingStyle(tool), ...withoutLabel(template), label: current.label });
}

/** The window's templates. */
export const drawingTemplates = new DrawingTemplates();
