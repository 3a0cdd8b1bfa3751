// The account feature as other folders see it: the cloud client of the desktop program.
export { IpcCloudClient } from "./facade";
