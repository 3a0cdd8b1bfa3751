// BridgeEA: connects this terminal to Varnello MT5 Terminal on this computer (and to the Varnello
// Web relay when its inputs are set). Everything but the event handlers lives in bridge/.
#property copyright "Varnello"
#property version "0.80"
#property description "Bridges this terminal to Varnello MT5 Terminal."
#property strict

#define VARNELLO_EA_VERSION "0.8.0"

#include "bridge/Platform.mqh"
#include "bridge/Bridge.mqh"

input int InpTickPollMs = 50;
input int InpHeartbeatMs = 200;
input long InpMagic = 770011;
input string InpCloudToken = "";
input string InpCloudHost = "";
input int InpCloudPort = 9443;

int OnInit() {
  BridgeConfig cfg;
  cfg.version = VARNELLO_EA_VERSION;
  cfg.host = "127.0.0.1";
  cfg.port = 9002;
  cfg.cloudHost = InpCloudHost;
  cfg.cloudPort = InpCloudPort;
  cfg.cloudToken = InpCloudToken;
  cfg.tickPollMs = InpTickPollMs;
  cfg.heartbeatMs = InpHeartbeatMs;
  cfg.magic = InpMagic;
  cfg.deviation = 20;
  cfg.chartSymbol = _Symbol;
  BridgeInit(cfg);
  if (!EventSetMillisecondTimer(BridgeTimerMs())) return INIT_FAILED;
  return INIT_SUCCEEDED;
}

void OnDeinit(const int reason) {
  EventKillTimer();
  BridgeDeinit();
}

void OnTimer() { BridgeOnTimer(); }

void OnTick() { BridgeOnTick(); }
