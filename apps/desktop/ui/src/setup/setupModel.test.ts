import { expect, it } from "vitest";
import { installFolderText } from "./setupModel";

it.each([
  ["a drive link of the prefix", "/home/t/.wine/dosdevices/c:/Program Files/MetaTrader 5", true, "C:\\Program Files\\MetaTrader 5 in /home/t/.wine"],
  ["another drive", "/home/t/.mt5/dosdevices/d:/Trading/MT5", true, "D:\\Trading\\MT5 in /home/t/.mt5"],
  ["the drive folder", "/home/t/Bottles/MT5/drive_c/Program Files/Broker MT5", true, "C:\\Program Files\\Broker MT5 in /home/t/Bottles/MT5"],
  ["a terminal outside Wine stays as it is", "/opt/mt5/dosdevices/c:/MT5", false, "/opt/mt5/dosdevices/c:/MT5"],
  ["a Wine path of another form stays as it is", "/srv/MetaTrader 5", true, "/srv/MetaTrader 5"],
])("the install folder through %s", (_, installDir, wine, text) => {
  expect(installFolderText({ installDir, wine })).toBe(text);
});
