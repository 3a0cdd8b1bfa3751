// What the signed-out account forms share.
import type { CloudFacade } from "../terminal/cloudFacade";
import { writeStorage } from "../terminal/storage";
import { API_URL_KEY } from "./apiAddress";

export type SignedOutView = "signin" | "verify" | "forgot" | "signup";

/** What the signed-out forms share: the facade, the address, and how a sign-in is finished. */
export interface FormContext {
  cloud: CloudFacade;
  apiUrl: string;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  /** Stores the address, goes back to the sign-in view and reads the status. */
  finish: () => void;
  show: (view: SignedOutView, email?: string) => void;
}

export function rememberApiUrl(apiUrl: string): void {
  writeStorage(API_URL_KEY, apiUrl.trim());
}

