// The sign-in as the account screens last read it, and what follows the signed-in account: a
// failed read keeps the status and the bindings as they were.
import type { CoreActions } from "../storeState";
import type { SliceContext } from "./context";

export function cloudSlice(ctx: SliceContext): Pick<CoreActions, "refreshCloudStatus"> {
  return {
    async refreshCloudStatus() {
      const cloud = ctx.get().cloud;
      if (cloud === null) return;
      let status;
      try {
        status = await cloud.status();
      } catch {
        return;
      }
      if (ctx.get().cloud !== cloud) return;
      ctx.set({ cloudStatus: status });
      const account = status.connected && status.email !== undefined ? status.email : null;
      if (account === ctx.cloudAccount) return;
      ctx.cloudAccount = account;
      ctx.onCloudAccount?.(account, cloud);
    },
  };
}
