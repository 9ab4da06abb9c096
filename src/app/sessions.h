// Play sessions: the running session tracked from the replica, the Session Manager window, the
// party's path on the map, the time editor, and what the server's messages do to a session.
#pragma once

#include "app/map_screen.h"

constexpr u32 PRETTY_TIME_DATE = 1; // the form with the month and day
constexpr u32 PRETTY_TIME_CAPACITY = 16;
constexpr u64 MICROSECONDS_PER_SECOND = 1000000ull;
constexpr u64 MICROSECONDS_PER_HOUR = 3600ull * MICROSECONDS_PER_SECOND;
constexpr f32 SESSION_EVENT_ROW_HEIGHT = 24 + 0 + 4;
// Time editor: one pixel of the time line is ten minutes.
constexpr f32 TIME_LINE_MICROSECONDS_PER_PIXEL = 600000000.0f;
constexpr u32 SESSION_DESCRIPTION_CAPACITY = 512;
// The Session Manager lists a world's ended sessions up to this many, newest first.
constexpr u32 PAST_SESSIONS_MAX = 512;

// A time in the machine's local zone: "9:05pm", "3pm", or with PRETTY_TIME_DATE "Mar 14, 9am".
// At most 15 characters in a 16-byte buffer from `scratch`.
String prettyTime(Arena *scratch, u64 time, u32 flags);

// Every frame, before the map: the running session of the open world, its party and its events
// (in time order) from the links, and the party pin at the latest event.
void sessionTrack(MapFrame *map);
// Forgets the running session: party, events, speed and the pending start. The entries keep their
// text buffers, which came from the permanent arena.
void sessionBlockClear(WorldView *v);

// The party's path through its events, the Session Manager while open, and the time editor.
void drawSessionWindows(MapFrame *map, FrameContext *ctx);
void drawSessionManager(MapFrame *map, FrameContext *ctx);
void drawTimeEditor(FrameContext *ctx);
// The time editor comes up right under the log row at `rowTop` (over it when there is no room
// below), in front of the Session Manager but leaving the row it retimes in sight.
void timeEditorPlaceUnder(FrameContext *ctx, f32 rowTop, f32 rowHeight);

// The entry of `sessionEvents` that holds `event`, or null.
SessionEventEntry *sessionEntryOf(WorldView *v, ThingRef event);

// Server messages: a Session upsert (just stored in the table), and the acknowledgements.
void sessionApplyUpsert(const Thing *session);
void sessionApplyUpdateAck();
void sessionApplyCreateLinkAck();
