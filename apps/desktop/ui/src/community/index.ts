// The community feature as other folders see it: the dock's Community tab, the mentor row the
// chart's "Mentors" pop-over lists, and the window's mentor feed.
export { CommunityTab, MentorRow } from "./CommunityTab";
export { startMentorFeed, windowFeed } from "./windowFeed";
export { symbolsMatch, shareBudget } from "./mentorModel";
