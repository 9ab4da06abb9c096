/*
 * Gathers the join requests for a world and draws both sides of joining. A player outside the
 * world sees a centred notice with a "Request to Join" button, which becomes a pending notice once
 * state.view.joinPending is set. The requests window lists one row per request, each with an
 * Accept button. Requests are the LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD links among those pointing
 * at the world, and accepting one sends that link's ref.
 */
#include <cstdio>

#include "app/panels.h"
#include "protocol/protocol.h"

// The slot array is sized for the whole link table, so every link to the world fits. Requests
// beyond JOIN_REQUESTS_MAX are left out. out->links points into state.links itself.
void joinRequestsCollect(JoinRequests *out, ThingRef world) {
    out->count = 0;
    u32 *slots = arenaPushArray(&_gui_state.frameArena, u32, LINK_TABLE_SLOTS);
    u32 linked = linkTableSlotsTo(state.links, world, slots);
    for (u32 k = 0; k < linked && out->count < JOIN_REQUESTS_MAX; k++) {
        Link *link = linkByIndex(state.links, slots[k]);
        if (link->type == LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD) out->links[out->count++] = link;
    }
}

void drawNotInWorldNotice(FrameContext *ctx) {
    WorldView *v = &state.view;
    WidgetStyle label = {};
    label.textStyle = ctx->mainStyle;
    label.padding = UIPadding{8, 8, 16, 16};
    const char *notice = "You are not in this world.";
    Vector2 at = guiCenterText(notice, &label.textStyle);
    guiDrawScroll(notice, Vector2{at.x - 16, at.y - 8}, &label);

    if (!v->joinPending) {
        // Stays until the server records the request (its Ack or the link).
        const char *ask = "Request to Join";
        WidgetStyle button = {};
        button.textStyle = ctx->mainStyle;
        Vector2 c = guiCenterText(ask, &button.textStyle);
        Vector2 size = guiMeasureText(ask, &button.textStyle);
        // The button is placed 50 pixels below the centred notice and sized to its text plus
        // padding.
        IntRect rect = {(u32)(c.x - 16), (u32)(c.y - 8 + 50), (u32)(size.y + 18), (u32)(size.x + 36)};
        // Hovering marks the pointer as over the UI, as the scroll windows do through
        // mouseOverFlag.
        if (guiPointInRect(ctx->mouse, &rect)) v->mouseOverUi = 1;
        if (guiButton(rect, ask, &button)) {
            sendCommandJoinWorld(state.currentWorld);
            printf("sent request to join\n");
        }
        return;
    }
    const char *pending = "Your request is pending...";
    Vector2 p = guiCenterText(pending, &label.textStyle);
    guiDrawScroll(pending, Vector2{p.x - 16, p.y + 8 + 32 + 8 + 5}, &label);
}

void drawJoinRequestsWindow(FrameContext *ctx, const JoinRequests *requests) {
    WorldView *v = &state.view;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = "Requests to Join:";
    init.width = 400;
    init.minWidth = 200;
    init.minHeight = 12 * 32;
    ScrollWindow *window = &v->joinRequestsWindow;
    UINode *node = initAndDrawScrollWindow(window, &init, ctx->screen, ctx->mainStyle).node;
    // The window scrolls like the other lists, so a long queue stays reachable without a node per
    // request.
    if (requests->count * JOIN_REQUEST_ROW_HEIGHT > node->rect.height - JOIN_REQUEST_ROW_HEIGHT)
        panelListScroll(window, node, JOIN_REQUEST_ROW_HEIGHT, JOIN_REQUEST_ROW_HEIGHT, 3);
    PanelRows rows =
        panelVisibleRows(window, node, JOIN_REQUEST_ROW_HEIGHT, JOIN_REQUEST_ROW_HEIGHT, requests->count);
    f32 y = JOIN_REQUEST_ROW_HEIGHT;
    // Rows start one row height down from the window's top.
    for (u32 i = rows.first; i < rows.end; i++, y += JOIN_REQUEST_ROW_HEIGHT) {
        const Link *request = requests->links[i];
        // The requester's name is framed by "- " and " wishes to play" and fitted to the window
        // width minus 13 pixels of margin.
        const char *label = panelNameLabel(ctx, thingGet(state.things, request->from)->name, "- ",
                                           " wishes to play", ctx->mainStyle, node->rect.width - 5 - 8);
        guiTextI(node, label, ctx->mainStyle, Vector2{5, y}, (i32)i);
        UIInteraction accept =
            guiTxtBtnI(node, "Accept", ctx->smallStyle,
                       Vector2{panelButtonX(node->rect.width, 65, "Accept", ctx->smallStyle), y + 5}, (i32)i);
        if (accept.clicked) {
            printf("Accept clicked!\n");
            sendCommandAcceptRequest(request->ref);
        }
    }
}
