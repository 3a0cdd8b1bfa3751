import { describe, expect, it } from "vitest";
import { fixedRequestId, requestPrefix, senderValues, ticketRequestId, timedRequestId } from "./requestIds";

describe("request ids", () => {
  it("come from the table shared with the native core", () => {
    expect(requestPrefix.history).toBe("hist_");
    expect(requestPrefix.riskGuardHistory).toBe("risk_guard_");
    expect(fixedRequestId.safetyNet).toBe("safety_net");
    expect(senderValues.uiHistoryLookbackSecs).toBe(30 * 86400);
  });

  it("are a prefix and the time in milliseconds, with the ticket after it for position tools", () => {
    expect(timedRequestId("rates", 1718020800123.7)).toBe("rates_1718020800123");
    expect(ticketRequestId("closeFull", 84729104, 5)).toBe("cls_5_84729104");
  });
});
