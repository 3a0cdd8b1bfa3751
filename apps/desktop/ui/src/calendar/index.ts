// The calendar feature as other folders see it: the dock's economic calendar.
export { CalendarPanel } from "./CalendarPanel";
