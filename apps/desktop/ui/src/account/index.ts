// The account feature as other folders see it: the desktop program's cloud client, the top bar's
// account control and its panel.
export { IpcCloudClient } from "./facade";
export { CloudAccountControl } from "./AccountPanel";
export { TelegramCard } from "./TelegramCard";
