// The window that asks whether to trust a server met for the first time, or says that a known
// server's key has changed. The receive thread waits on the answer; nothing is sent meanwhile.
#include <cstdio>
#include <cstring>

#include "app/state.h"

static ScrollWindow trust_window;
static u32 trust_window_prompt; // the question the window was laid out for

// What each question shows and offers.
struct TrustQuestion {
    const char *title;
    const char *lead;
    bool offersTrust;
};
static const TrustQuestion TRUST_QUESTIONS[] = {
    {"", "", false},
    {"Trust this server?", "It is met for the first time. Its fingerprint (SHA-256):", true},
    {"Server key changed!", "Refused: its fingerprint (SHA-256) is now:", false},
};

// A fingerprint in two lines of 16 bytes each, so that it fits the window.
static f32 _drawFingerprint(UINode *parent, FrameContext *ctx, const char *fingerprint, f32 y) {
    // Drawn at the end of the frame: the text lives as long.
    char *half = (char *)arenaAlloc(ctx->frameArena, TLS_FINGERPRINT_CHARS);
    size_t length = strlen(fingerprint);
    size_t cut = length > 48 ? 48 : length;
    snprintf(half, TLS_FINGERPRINT_CHARS, "%.*s", (int)cut, fingerprint);
    guiText(parent, half, ctx->smallStyle, Vector2{24, y});
    guiText(parent, fingerprint + cut, ctx->smallStyle, Vector2{24, y + 22});
    return y + 50;
}

bool drawTrustWindow(FrameContext *ctx) {
    TlsClient *tls = state.netClient.tls;
    u32 prompt = tls ? tls->prompt.load() : TLS_PROMPT_NONE;
    if (prompt == TLS_PROMPT_NONE || prompt >= sizeof(TRUST_QUESTIONS) / sizeof(TRUST_QUESTIONS[0])) {
        trust_window = ScrollWindow{};
        trust_window_prompt = TLS_PROMPT_NONE;
        return false;
    }
    const TrustQuestion *q = &TRUST_QUESTIONS[prompt];
    // Another question gets a window of its own size and title.
    if (prompt != trust_window_prompt) trust_window = ScrollWindow{};
    trust_window_prompt = prompt;
    trust_window.open = 1;
    ScrollWindowInit init = {};
    init.hideCloseButton = 1;
    init.title = q->title;
    init.width = 640;
    init.height = prompt == TLS_PROMPT_ASK ? 260 : 360;
    UIInteraction box = initAndDrawScrollWindow(&trust_window, &init, ctx->screen, ctx->mainStyle);
    UINode *parent = box.node;
    f32 y = 44;
    guiText(parent, tls->endpoint, ctx->mediumStyle, Vector2{8, y});
    y += 32;
    guiText(parent, q->lead, ctx->smallStyle, Vector2{8, y});
    y = _drawFingerprint(parent, ctx, tls->fingerprint, y + 24);
    if (prompt == TLS_PROMPT_CHANGED) {
        guiText(parent, "The fingerprint kept for it:", ctx->smallStyle, Vector2{8, y});
        y = _drawFingerprint(parent, ctx, tls->knownFingerprint, y + 24);
        guiText(parent, "If its owner changed the key, remove its line from", ctx->smallStyle, Vector2{8, y});
        guiText(parent, tls->knownServers, ctx->smallStyle, Vector2{8, y + 22});
        y += 54;
    }
    f32 width = trust_window.width;
    if (q->offersTrust) {
        if (guiTxtBtn(parent, "Trust", ctx->mainStyle, Vector2{width / 2 - 140, y}).clicked)
            tls->answer = TLS_ANSWER_TRUST;
        if (guiTxtBtn(parent, "Leave", ctx->mainStyle, Vector2{width / 2 + 60, y}).clicked)
            tls->answer = TLS_ANSWER_LEAVE;
    } else if (guiTxtBtn(parent, "Leave", ctx->mainStyle, Vector2{width / 2 - 40, y}).clicked) {
        tls->prompt = TLS_PROMPT_NONE;
    }
    return true;
}
