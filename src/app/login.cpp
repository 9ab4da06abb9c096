#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/panels.h"
#include "app/state.h"
#include "protocol/protocol.h"

// A Login goes out as one inline payload: the name's 255 bytes leave the password the rest.
static const u32 PASSWORD_FIELD_CAPACITY =
    UDP_MAX_MESSAGE_LEN - WIRE_LOGIN_HEADER_LEN - WIRE_LOGIN_NAME_MAX + 1;

static void _ensureFieldBuffer(TextEdit *edit, u32 capacity) {
    if (edit->text.capacity == 0) edit->text = stringAlloc(&permanent_arena, capacity);
}

static void _sendLogin() {
    printf("logging in as %.*s\n", (int)state.nameEdit.text.length, (const char *)state.nameEdit.text.data);
    sendCommandLogin(state.nameEdit.text, state.passwordEdit.text);
    state.loginStatus = LOGIN_STATUS_WAITING;
}

// The reasons a connection failed are longer than the box is wide at the main size.
static TextStyle _smallAlert(FrameContext *ctx) {
    TextStyle style = ctx->smallStyle;
    style.color = ctx->alertStyle.color;
    return style;
}

// The login box holds no connection: "Proceed" makes one, and the Login follows once it is up.
static void _proceed() {
    TcpClient *tcp = &state.netClient.tcp;
    if (tcp->ready.load()) return _sendLogin();
    netConnectRequest(tcp);
    state.loginStatus = LOGIN_STATUS_CONNECTING;
}

static void _followConnecting() {
    if (state.loginStatus != LOGIN_STATUS_CONNECTING) return;
    TcpClient *tcp = &state.netClient.tcp;
    if (tcp->ready.load())
        _sendLogin();
    else if (tcp->want.load() == NET_WANT_NONE)
        state.loginStatus = LOGIN_STATUS_FAILED;
}

void drawLoginScreen(FrameContext *ctx) {
    guiEnsureWindowTitle(DEFAULT_WINDOW_TITLE);
    // The backdrop is the colour the frame was cleared to (updateAndRender).

    _followConnecting();
    // Not while the trust window is up: its fingerprints belong to the attempt it asks about.
    TlsClient *tls = state.netClient.tls;
    bool asking = tls && tls->prompt.load() != TLS_PROMPT_NONE;
    bool maySend =
        state.loginStatus != LOGIN_STATUS_WAITING && state.loginStatus != LOGIN_STATUS_CONNECTING && !asking;
    // Back from a lost connection: logged in again as before, without a word from the user.
    if (state.resume.pending && state.loginStatus == LOGIN_STATUS_IDLE && state.nameEdit.text.length > 0) {
        _sendLogin();
        maySend = false;
    }

    state.loginWindow.open = 1;
    if (state.nameEdit.text.capacity == 0 && !state.nameEdit.active) state.nameEdit.active = 1;

    ScrollWindowInit init = {};
    init.hideCloseButton = 1;
    init.title = "Please login";
    init.width = 400;
    init.height = 250;
    UIInteraction box = initAndDrawScrollWindow(&state.loginWindow, &init, ctx->screen, ctx->mainStyle);
    UINode *parent = box.node;
    f32 boxX = parent ? parent->rect.x : 0;

    f32 x = 8, y = 40;
    UIInteraction nameLabel = guiText(parent, "Name", ctx->mainStyle, Vector2{x, y});
    f32 fieldX = nameLabel.node ? nameLabel.node->rect.x - boxX + nameLabel.node->rect.width + 4 : x;
    _ensureFieldBuffer(&state.nameEdit, NAME_FIELD_CAPACITY);
    UIInteraction name =
        guiEditTextI(parent, UIid{"Name", {}, 3}, &state.nameEdit, ctx->mainStyle, Vector2{fieldX, y - 4});
    if (name.clicked) {
        state.nameEdit.active = 1;
        state.passwordEdit.active = 0;
    }
    if (name.accepted || name.submitted) {
        state.nameEdit.active = 0;
        state.passwordEdit.active = 1;
    }

    y += ctx->mainStyle.fontSize + 16;
    UIInteraction passwordLabel = guiText(parent, "Password", ctx->mainStyle, Vector2{x, y});
    fieldX = passwordLabel.node ? passwordLabel.node->rect.x - boxX + passwordLabel.node->rect.width + 4 : x;
    _ensureFieldBuffer(&state.passwordEdit, PASSWORD_FIELD_CAPACITY);
    UIInteraction password = guiEditTextIEx(parent, UIid{"Password", {}, 4}, &state.passwordEdit,
                                            ctx->mainStyle, Vector2{fieldX, y - 4}, UI_NODE_PASSWORD);
    if (password.clicked) {
        state.passwordEdit.active = 1;
        state.nameEdit.active = 0;
    }

    y += ctx->mainStyle.fontSize + 16;
    f32 boxWidth = state.loginWindow.width;
    UIInteraction proceed = guiTxtBtn(parent, "Proceed", ctx->mainStyle, Vector2{(boxWidth - 70) / 2, y});

    if (maySend && (password.submitted || proceed.clicked)) _proceed();

    y += ctx->mainStyle.fontSize + 8;
    if (state.loginStatus == LOGIN_STATUS_WAITING)
        guiText(parent, "Loading...", ctx->mainStyle, Vector2{x, y});
    else if (state.loginStatus == LOGIN_STATUS_CONNECTING)
        guiText(parent, "Connecting...", ctx->mainStyle, Vector2{x, y});
    else if (state.loginStatus == LOGIN_STATUS_REFUSED)
        guiText(parent, "Bad Login Details!", ctx->alertStyle, Vector2{x, y});
    else if (state.loginStatus == LOGIN_STATUS_FAILED)
        guiText(parent, netFailureText(state.netClient.tcp.failure.load()), _smallAlert(ctx), Vector2{x, y});
}

static void _openWorld(Thing *world, bool own) {
    sendCommandGetWorld(world->ref);
    // Its contents carry the membership link, which then asks for nothing more.
    state.view.worldRequested = 1;
    if (own) state.view.inWorld = 1;
    state.screen = SCREEN_WORLD;
    state.currentWorld = world->ref;
}

constexpr f32 WORLD_COLUMN_WIDTH = 270;

// A column of world names from y 120 down to the window's foot, scrolled by the wheel over it by
// whole rows; "N more" at its foot says what lies below.
static void _drawWorldColumn(FrameContext *ctx, const char *heading, f32 x, Thing **worlds, u32 count,
                             u32 *scroll) {
    constexpr f32 TOP = 120, FOOT = 40;
    guiDrawText(heading, Vector2{x, 80}, &ctx->mainStyle);
    WidgetStyle link = {};
    link.textStyle = ctx->mainStyle;
    link.minWidth = 200;
    f32 row = guiMeasureText("Ag", &ctx->mainStyle).y + 2;
    u32 rows = std::max(1u, (u32)(((f32)ctx->screen.height - TOP - FOOT) / row));
    u32 lastTop = count > rows ? count - rows : 0;
    bool over = ctx->mouse.x >= x && ctx->mouse.x < x + WORLD_COLUMN_WIDTH && ctx->mouse.y >= TOP;
    f32 wheel = over ? platGetMouseWheelMoveV().y : 0;
    if (wheel < 0) *scroll += (u32)std::ceil(-wheel);
    if (wheel > 0) *scroll -= std::min(*scroll, (u32)std::ceil(wheel));
    *scroll = std::min(*scroll, lastTop);
    f32 y = TOP;
    u32 end = std::min(count, *scroll + rows);
    for (u32 i = *scroll; i < end; i++) {
        String name = stringChunkToString(ctx->frameArena, worlds[i]->name);
        // A column is at most as wide as the right one has room for; a longer name is cut.
        const char *label = panelFitText(ctx, (const char *)name.data, ctx->mainStyle, WORLD_COLUMN_WIDTH);
        LinkResult r = guiDrawLink(label, Vector2{x, y}, &link);
        if (r.clicked) {
            _openWorld(worlds[i], thingRefsEq(worlds[i]->owner, state.accountId));
            return;
        }
        y += row;
    }
    if (end < count) {
        char more[32];
        snprintf(more, sizeof(more), "%u more", count - end);
        guiDrawText(more, Vector2{x, y + 4}, &ctx->mediumStyle);
    }
}

void drawListWorldsScreen(FrameContext *ctx) {
    guiEnsureWindowTitle(DEFAULT_WINDOW_TITLE);
    WidgetStyle button = {};
    button.textStyle = ctx->mainStyle;
    if (guiButton(IntRect{(u32)ctx->corner.x, (u32)ctx->corner.y, 0, 0}, "New World", &button)) {
        screenChangeToNewWorld();
        return;
    }

    Thing **own = arenaPushArray(ctx->frameArena, Thing *, THING_WORLD_LIST_MAX);
    Thing **other = arenaPushArray(ctx->frameArena, Thing *, THING_WORLD_LIST_MAX);
    u32 ownCount = 0, otherCount = 0;
    for (u32 i = thingTableNextOfType(state.things, THING_TYPE_WORLD, 0); i;
         i = thingTableNextOfType(state.things, THING_TYPE_WORLD, i)) {
        Thing *t = thingByIndex(state.things, i);
        if (thingRefsEq(t->owner, state.accountId)) {
            if (ownCount < THING_WORLD_LIST_MAX) own[ownCount++] = t;
        } else if (otherCount < THING_WORLD_LIST_MAX) {
            other[otherCount++] = t;
        }
    }
    _drawWorldColumn(ctx, "My Worlds", 30, own, ownCount, &state.worldListScroll[0]);
    if (state.screen != SCREEN_LIST_WORLDS) return;
    _drawWorldColumn(ctx, "Other Worlds", (f32)ctx->screen.width - 300, other, otherCount,
                     &state.worldListScroll[1]);
}
