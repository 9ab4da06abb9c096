// The "Edit Time" window: a time line dragged to shift one event's time, and a marker that puts
// back the time the event was first recorded with. The session manager sends an event's change; a
// session's moved start goes out from here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/sessions.h"
#include "protocol/protocol.h"

namespace {

const Color RESET_HOVER_COLOR = {84, 247, 255, 255};
constexpr f32 TIME_LINE_HEIGHT = 12;
constexpr f32 EDITOR_HEIGHT = 100;
constexpr f32 EDITOR_GAP = 4;

// The drag start moved by a whole number of pixels. The shift is exact in single precision; adding
// it to the start in integers keeps a still pointer from changing the time by float rounding.
u64 _shifted(u64 start, f32 pixels) {
    f32 shift = pixels * TIME_LINE_MICROSECONDS_PER_PIXEL;
    if (!std::isfinite(shift)) return start;
    if (shift < 0) {
        f64 back = -(f64)shift;
        // Never before the first microsecond: a time of 0 marks a free entry.
        return back >= (f64)start ? 1 : start - (u64)back;
    }
    f64 room = (f64)(UINT64_MAX - start);
    return (f64)shift >= room ? UINT64_MAX : start + (u64)shift;
}

} // namespace

void timeEditorPlaceUnder(FrameContext *ctx, f32 rowTop, f32 rowHeight) {
    WorldView *v = &state.view;
    f32 y = rowTop + rowHeight + EDITOR_GAP;
    if (y + EDITOR_HEIGHT > ctx->screen.height) y = std::max(0.0f, rowTop - EDITOR_GAP - EDITOR_HEIGHT);
    v->editTimeOpenedAt = y;
    // A window shown before keeps its size and x; only its height on the screen follows the row.
    if (v->editTimeWindow.width != 0) v->editTimeWindow.y = y;
}

void drawTimeEditor(FrameContext *ctx) {
    WorldView *v = &state.view;
    ScrollWindow *window = &v->editTimeWindow;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = "Edit Time";
    init.width = 3.0f * ctx->screen.width / 4;
    init.height = EDITOR_HEIGHT;
    init.x = (f32)ctx->screen.width / 8;
    init.y = v->editTimeOpenedAt != 0 ? v->editTimeOpenedAt : ((f32)ctx->screen.height - EDITOR_HEIGHT) / 2;
    init.minWidth = 200;
    init.minHeight = 99;
    UINode *node = initAndDrawScrollWindow(window, &init, ctx->screen, ctx->mainStyle).node;
    if (!node) return;
    i32 index = node->id.index;

    UIid lineId = {"TimeLine", Xyz{0, 0, 0}, index};
    UINodeSpec lineSpec = {};
    lineSpec.parent = node;
    lineSpec.rect = Rectangle{16, (node->rect.height - 40 - TIME_LINE_HEIGHT) / 2 + 40, node->rect.width - 32,
                              TIME_LINE_HEIGHT};
    UINode *line = guiNodeMake(
        &lineId, UI_NODE_RELATIVE | UI_NODE_DRAW_BACKGROUND | UI_NODE_CLICKABLE | UI_NODE_DRAGGABLE,
        &lineSpec);
    line->background = DARK_PARCHMENT_COLOR;
    UIInteraction drag = guiInteractionFromNode(line);

    UIid resetId = {"ResetTime", Xyz{0, 0, 0}, index};
    UINodeSpec resetSpec = {};
    resetSpec.parent = node;
    resetSpec.rect = Rectangle{lineSpec.rect.x + lineSpec.rect.width / 2, lineSpec.rect.y - 8, 5, 28};
    UINode *reset =
        guiNodeMake(&resetId, UI_NODE_RELATIVE | UI_NODE_DRAW_BACKGROUND | UI_NODE_CLICKABLE, &resetSpec);
    UIInteraction resetIn = guiInteractionFromNode(reset);
    reset->background = resetIn.hovered ? RESET_HOVER_COLOR : DEFAULT_BLUE;

    // The value edited: the session's start, or the time of a log entry (none when its event has
    // left the log: nothing to change).
    SessionEventEntry *entry = v->editTimeStart ? nullptr : sessionEntryOf(v, v->editTimeEvent);
    u64 *value = v->editTimeStart ? &v->editStartTime : entry ? &entry->time : nullptr;
    bool wasDragging = v->editTimeDragging;
    v->editTimeDragging = 0;
    if (!value) return;
    bool released = false;
    if (drag.flags & UI_DRAGGING) {
        *value = _shifted(v->editTimeDragStart, guiGetMouseDragDelta().x);
        v->editTimeDragging = 1;
    } else if (wasDragging) {
        // The frame of the release: a quick drag moves and lets go between two frames, and where
        // the pointer let go is the time meant.
        *value = _shifted(v->editTimeDragStart, guiGetMouseDragDelta().x);
        released = true;
    } else {
        v->editTimeDragStart = *value;
    }
    // The time it will set, to the minute, with its day, as the drag goes.
    String day = prettyTime(ctx->frameArena, *value, PRETTY_TIME_DATE);
    String minute = prettyTime(ctx->frameArena, *value, 0);
    const char *comma = strchr((const char *)day.data, ',');
    char *shown = arenaPushArrayZero(ctx->frameArena, char, 2 * PRETTY_TIME_CAPACITY);
    snprintf(shown, 2 * PRETTY_TIME_CAPACITY, "%.*s, %s", comma ? (int)(comma - (const char *)day.data) : 0,
             (const char *)day.data, (const char *)minute.data);
    guiTextI(node, shown, ctx->mediumStyle, Vector2{16, 36}, index);

    if (v->editTimeStart) {
        // A session's start has no log entry to carry it: the move goes out here, once, at the
        // drag's end.
        Thing *session = thingGet(state.things, v->currentSession);
        if (released && session->type == THING_TYPE_SESSION && session->startedAt != *value) {
            session->startedAt = *value;
            sendCommandUpdateThing(session);
        }
        return;
    }
    u64 first = thingGet(state.things, v->editTimeEvent)->startedAt;
    // An event recorded without its first time has nothing to go back to.
    if (resetIn.clicked && first != 0) entry->time = first;
}
