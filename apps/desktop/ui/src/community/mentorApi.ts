// The mentor-sharing calls by name, over the facade's one `mentor` command, with their answers
// read: the service's records are hostile until they read.

import type { CloudFacade } from "../terminal/cloudFacade";
import { MessageReadError, fieldsOf, recordFields as f, recordReader, type RecordOf } from "../terminal/protocol";

const MENTOR_PROFILE = {
  handle: f.str,
  displayName: f.strOr(""),
  autoApprove: f.boolOr(false),
  paused: f.boolOr(false),
  followers: f.intOr(0),
  pending: f.intOr(0),
} as const;
export type MentorProfile = RecordOf<typeof MENTOR_PROFILE>;
const readMentorProfile = recordReader("mentor profile", MENTOR_PROFILE);

export interface MentorView {
  mentor: MentorProfile | null;
}

function readView(value: unknown): MentorView {
  fieldsOf(value, "mentor view");
  const mentor = (value as Record<string, unknown>)["mentor"];
  return { mentor: mentor === undefined || mentor === null ? null : readMentorProfile(mentor) };
}

const HANDLE_CHECK = { handle: f.strOr(""), valid: f.boolOr(false), available: f.boolOr(false), reason: f.omittedStr } as const;
export type HandleCheck = RecordOf<typeof HANDLE_CHECK>;
const readHandleCheck = recordReader("handle check", HANDLE_CHECK);

const FOLLOWER = {
  userId: f.str,
  name: f.strOr(""),
  status: f.oneOf(["pending", "approved"] as const),
  requestedAt: f.omittedStr,
  approvedAt: f.omittedStr,
} as const;
export type Follower = RecordOf<typeof FOLLOWER>;
const FOLLOWER_PAGE = { followers: f.listOf(recordReader("follower", FOLLOWER)), total: f.intOr(0) } as const;
export type FollowerPage = RecordOf<typeof FOLLOWER_PAGE>;
const readFollowerPage = recordReader("follower page", FOLLOWER_PAGE);

const FOLLOWED = {
  mentorId: f.str,
  handle: f.str,
  displayName: f.strOr(""),
  status: f.oneOf(["pending", "approved"] as const),
  sharing: f.boolOr(false),
} as const;
export type FollowedMentor = RecordOf<typeof FOLLOWED>;
const readFollowed = recordReader("followed mentor", FOLLOWED);

export interface FeedDrawing {
  id: string;
  symbol: string;
  data: unknown;
}
const FEED_DRAWING = { id: f.str, symbol: f.str } as const;
const readFeedDrawingFields = recordReader("feed drawing", FEED_DRAWING);
function readFeedDrawing(value: unknown, what: string): FeedDrawing {
  const fields = readFeedDrawingFields(value, what);
  return { ...fields, data: (value as Record<string, unknown>)["data"] };
}
const FEED_ENTRY = {
  mentorId: f.str,
  cursor: f.dbl,
  sharing: f.boolOr(false),
  full: f.boolOr(false),
  drawings: f.listOf(readFeedDrawing),
  removed: f.listOf((v, what) => {
    if (typeof v !== "string") throw new MessageReadError(`${what}: expected a string`);
    return v;
  }),
} as const;
export type FeedEntry = RecordOf<typeof FEED_ENTRY>;
const readFeedEntry = recordReader("feed entry", FEED_ENTRY);

function listIn<T>(value: unknown, key: string, read: (v: unknown, what: string) => T): T[] {
  return fieldsOf(value, "mentor answer").list(key, read);
}

export const mentorApi = {
  mentorGet: async (cloud: CloudFacade) => readView(await cloud.mentor("get", null, null)),
  mentorSave: async (cloud: CloudFacade, body: Record<string, unknown>) => readView(await cloud.mentor("save", null, body)),
  mentorDelete: async (cloud: CloudFacade) => {
    await cloud.mentor("delete", null, null);
  },
  mentorCheckHandle: async (cloud: CloudFacade, handle: string) => readHandleCheck(await cloud.mentor("check_handle", handle, null)),
  mentorSuggestHandle: async (cloud: CloudFacade, name: string) => fieldsOf(await cloud.mentor("suggest_handle", name, null), "suggested handle").str("handle"),
  mentorFollowers: async (cloud: CloudFacade, body: Record<string, unknown> = {}) => readFollowerPage(await cloud.mentor("followers", null, body)),
  mentorApproveFollower: async (cloud: CloudFacade, userId: string) => {
    await cloud.mentor("approve", userId, null);
  },
  mentorRemoveFollower: async (cloud: CloudFacade, userId: string) => {
    await cloud.mentor("remove_follower", userId, null);
  },
  followingList: async (cloud: CloudFacade) => listIn(await cloud.mentor("following", null, null), "mentors", readFollowed),
  follow: async (cloud: CloudFacade, handle: string) => readFollowed(fieldsOf(await cloud.mentor("follow", handle, null), "follow").record("mentor", (v) => v)),
  unfollow: async (cloud: CloudFacade, mentorId: string) => {
    await cloud.mentor("unfollow", mentorId, null);
  },
  followingFeed: async (cloud: CloudFacade, cursors: Record<string, number>) => listIn(await cloud.mentor("feed", null, { cursors }), "mentors", readFeedEntry),
};
