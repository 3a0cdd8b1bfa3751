// The community feature as other folders see it: the dock's Community tab, the mentor row the
// chart's "Mentors" pop-over lists, the window's mentor feed, and whether the trader has a mentor profile to share to.
export { CommunityTab, MentorRow, MentorsPopover } from "./CommunityTab";
export { startMentorFeed, windowFeed } from "./windowFeed";
export { hasMentorProfile, startMentorProfile, useHasMentorProfile, windowMentorProfile } from "./profileStore";
