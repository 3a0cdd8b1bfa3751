// The window's store, assembled: the terminal's core with every feature's part, and what follows
// the signed-in account (the drawings in the main window, the templates in every window).
import { chartStore, drawingTemplates, drawingsSync } from "../chart";
import type { CloudFacade } from "../terminal/cloudFacade";
import { createTerminalStore, type TerminalStore } from "../terminal/store";

export function createWindowStore(): TerminalStore {
  return createTerminalStore(chartStore);
}

/** Makes the main window's drawing list the one the drawings sync keeps with the account. */
export function syncMainWindowDrawings(store: TerminalStore): void {
  drawingsSync.registerDrawingsSource({
    getDrawings: () => store.getState().drawings,
    replaceDrawings: (list) => store.getState().replaceDrawings(list),
    onDrawingsChange: (callback) => store.subscribe((s) => s.drawings, callback),
  });
}

/** Binds the window's syncs to the signed-in account (null: signed out). */
export function bindAccountSyncs(email: string | null, cloud: CloudFacade): void {
  drawingsSync.bindDrawingsAccount(
    email === null ? null : { account: email, list: () => cloud.listDrawings(), sync: (batch) => cloud.syncDrawings(batch) },
  );
  drawingTemplates.bindTemplatesAccount(
    email === null
      ? null
      : {
          account: email,
          list: () => cloud.listDrawingTemplates(),
          save: (template) => cloud.saveDrawingTemplate(template),
          remove: (key) => cloud.deleteDrawingTemplate(key),
        },
  );
}
