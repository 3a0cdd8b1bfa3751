import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import { closeGate, type CloseRequest } from "../../terminal/positions";
import { useTerminal } from "../../terminal/react/storeContext";
import { useTradingMode } from "../../tradingMode";
import { CloseDialog } from "./CloseDialog";
import { useSendAll } from "./positionHooks";

type RequestClose = (request: CloseRequest) => void;

const CloseGateContext = createContext<RequestClose>(() => undefined);

/** Every close of the views passes here: at once, or through the dialog. */
export function CloseGateProvider({ children }: { children: ReactNode }) {
  const sendAll = useSendAll();
  const confirmManualClose = useTerminal((s) => s.disciplineRules?.rules.confirmManualClose === true);
  const mode = useTradingMode();
  const [pending, setPending] = useState<{ request: CloseRequest; reasonRequired: boolean } | null>(null);
  const requestClose = useCallback<RequestClose>(
    (request) => {
      const gate = closeGate(request, confirmManualClose, mode);
      if (gate.dialog) setPending({ request, reasonRequired: gate.reasonRequired });
      else void sendAll(request.commands);
    },
    [confirmManualClose, mode, sendAll],
  );
  const done = useCallback(() => setPending(null), []);
  return (
    <CloseGateContext.Provider value={requestClose}>
      {children}
      {pending && <CloseDialog request={pending.request} reasonRequired={pending.reasonRequired} onDone={done} />}
    </CloseGateContext.Provider>
  );
}

export function useRequestClose(): RequestClose {
  return useContext(CloseGateContext);
}
