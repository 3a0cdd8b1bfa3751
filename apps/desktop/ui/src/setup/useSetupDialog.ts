// The set-up dialog's state: the installation list, the selection, the phase from installing
// to connected, and the wait for BridgeEA with its one timer.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../terminal/errors";
import { writeStorage } from "../terminal/storage";
import type { Mt5Installation } from "./records";
import type { Mt5SetupService } from "./service";
import {
  IDLE,
  SETUP_DONE_KEY,
  COMPILE_FAILURE,
  compiles,
  connectFailedPhase,
  keptSelection,
  notConnectedPhase,
  waitMs,
  waitingPhase,
  workingMessage,
  type SetupPhase,
} from "./setupModel";

export interface SetupDialogState {
  installations: Mt5Installation[] | null;
  loadError: string | null;
  selectedId: string | null;
  selected: Mt5Installation | null;
  phase: SetupPhase;
  refreshing: boolean;
  savedPath: string | null;
  saveError: string | null;
  select(id: string): void;
  refresh(): Promise<void>;
  connect(restart: boolean): Promise<void>;
  save(): Promise<void>;
}

export function useSetupDialog(service: Mt5SetupService | null, connected: boolean): SetupDialogState {
  const [installations, setInstallations] = useState<Mt5Installation[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [phase, setPhase] = useState<SetupPhase>(IDLE);
  const [refreshing, setRefreshing] = useState(service !== null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const selected = installations?.find((i) => i.id === selectedId) ?? null;

  // What a look for installations ends with; the list keeps the selection while it is listed.
  // Only the latest look counts: an earlier answer that comes late is older news.
  const looks = useRef(0);
  const settle = useCallback((found: Promise<Mt5Installation[]>) => {
    const look = ++looks.current;
    return found.then(
      (list) => {
        if (look !== looks.current) return;
        setInstallations(list);
        setSelectedId((current) => keptSelection(list, current));
        setRefreshing(false);
      },
      (e: unknown) => {
        if (look !== looks.current) return;
        setLoadError(errorText(e));
        setRefreshing(false);
      },
    );
  }, []);

  // Depends on the service alone: the waiting timer restarts when the refresher changes, so it
  // must stay the same function across renders.
  const refresh = useCallback(async () => {
    if (!service) return;
    setLoadError(null);
    setRefreshing(true);
    await settle(service.installations());
  }, [service, settle]);

  // Opening the dialog looks for installations at once (the refreshing flag starts set).
  useEffect(() => {
    if (service) void settle(service.installations());
  }, [service, settle]);

  const connect = useCallback(
    async (restart: boolean) => {
      if (!service || !selected) return;
      setPhase({ kind: "working", message: workingMessage(selected, restart) });
      const compiling = compiles(selected);
      try {
        const outcome = await service.connect(selected.id, restart);
        void refresh();
        setPhase(waitingPhase(outcome, compiling));
      } catch (e) {
        const message = errorText(e);
        // A diagnosis that cannot be had counts as none.
        const diagnosed = message.startsWith(COMPILE_FAILURE)
          ? await service.diagnose(selected.id).then(
              (d) => d.hints,
              () => null,
            )
          : null;
        setPhase(connectFailedPhase(message, diagnosed));
      }
    },
    [service, selected, refresh],
  );

  const waiting = phase.kind === "waiting";
  const attach = phase.kind === "waiting" && phase.attach;
  useEffect(() => {
    if (!waiting) return;
    if (connected) {
      writeStorage(SETUP_DONE_KEY, "1");
      // The bridge's status is the outside event this phase waits for; it ends the wait.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setPhase({ kind: "connected" });
      void refresh();
      return;
    }
    let cancelled = false;
    const timer = setTimeout(() => {
      // A diagnosis that cannot be had counts as none.
      const diagnosed =
        service && selectedId !== null
          ? service.diagnose(selectedId).then(
              (d) => d.hints,
              () => null,
            )
          : Promise.resolve(null);
      void diagnosed.then((hints) => {
        if (!cancelled) setPhase((p) => (p.kind === "waiting" ? notConnectedPhase(attach, hints) : p));
      });
    }, waitMs(attach));
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [waiting, attach, connected, selectedId, refresh, service]);

  const save = useCallback(async () => {
    if (!service) return;
    setSaveError(null);
    try {
      setSavedPath(await service.saveBridgeEa());
    } catch (e) {
      setSaveError(errorText(e));
    }
  }, [service]);

  return {
    installations,
    loadError,
    selectedId,
    selected,
    phase,
    refreshing,
    savedPath,
    saveError,
    select: setSelectedId,
    refresh,
    connect,
    save,
  };
}
