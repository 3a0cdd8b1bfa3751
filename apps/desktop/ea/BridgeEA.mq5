// PLACEHOLDER - NOT THE EXPERT ADVISOR'S SOURCE.
// This file stands where the BridgeEA source will be carried. The program embeds it and reads
// only its version line; the compiled placeholder beside it is what the set-up installs.
#property strict

#define VARNELLO_EA_VERSION "0.8.0"
