// Drives whole frames of the application through the scripted platform, with the network queues
// in place of the network threads: commands are read from the send queue, server messages pushed
// onto the receive queue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "protocol/protocol.h"

class AppTest : public ::testing::Test {
  protected:
    WindowConfig config{1024, 768, DEFAULT_WINDOW_TITLE, 50, "src/assets/GermaniaOne-Regular.ttf"};
    Arena arena{};

    void SetUp() override {
        static ThreadContext context{};
        static bool once = false;
        if (!osThreadContextGet()) tctxInit(&context);
        if (!once) {
            arenaInit(&permanent_arena);
            once = true;
        }
        // A test that sets up again within itself gives the earlier arena back: each one holds a
        // replica's tables, tens of megabytes, and a run would otherwise keep them all.
        arenaRelease(&arena);
        arenaInitSized(&arena, 64ull << 20);
        platformScriptInstall();
        guiLoopStart(&config, fonts);

        appStateInit(&arena);
        state.dataVersion = 3;
        state.screen = SCREEN_LOGIN;
        state.loginStatus = LOGIN_STATUS_IDLE;
        state.loginWindow = ScrollWindow{};
        state.nameEdit = TextEdit{};
        state.passwordEdit = TextEdit{};
        state.view = WorldView{};
        state.accountId = NULL_THING_REF;
        state.currentWorld = NULL_THING_REF;
        state.netClient.tcp.ready = true;
        state.netClient.tcp.connections = 1;
        state.netClient.tcp.want = NET_WANT_NONE;
        state.netClient.tcp.failure = NET_FAILURE_NONE;
        state.netClient.tcp.socket = -1;
        state.connectionSeen = 0;
        state.netClient.udp.localPort = 0x1234;

        network_send_queue = newOutgoingMessageQueue(&arena);
        network_recv_queue = newPSMThreadQueue(&arena);
        net_env.netClient = &state.netClient;
        net_env.dataVersion = &state.dataVersion;
        net_env.chunkPool = &state.chunkPool;
    }

    void TearDown() override {
        guiLoopEnd();
        platformScriptUninstall();
        arenaRelease(&arena);
    }

    void frame() { guiLoopFrame(updateAndRender, &state); }

    void tapKey(i32 key, i32 codepoint = 0) {
        scriptPressKey(key, codepoint);
        frame();
        scriptReleaseKey(key);
        frame();
    }

    void type(const char *text) {
        for (const char *c = text; *c; c++) {
            i32 key = (*c >= 'a' && *c <= 'z') ? KEY_A + (*c - 'a') : (i32)*c;
            tapKey(key, *c);
        }
    }

    void click(f32 x, f32 y) {
        scriptSetMouse(x, y);
        frame();
        scriptSetLeftButton(true);
        frame();
        scriptSetLeftButton(false);
        frame();
    }

    // Payloads of the commands queued since the last call.
    std::vector<std::vector<u8>> sent() {
        std::vector<std::vector<u8>> out;
        while (network_send_queue->count > 0) {
            OutgoingMessage m{};
            outgoingMessageQueuePop(network_send_queue, &m);
            const u8 *p = m.external ? m.external : m.inlinePayload;
            out.emplace_back(p, p + m.length);
        }
        return out;
    }

    void receive(ParsedServerMessage m) { psmThreadSafeQueuePush(network_recv_queue, &m); }
    void ack(u32 command) {
        ParsedServerMessage m{};
        m.kind = MESSAGE_TYPE_ACK;
        m.ackCommand = command;
        receive(m);
    }

    static ParsedServerMessage account(u32 kind, ThingRef ref) {
        ParsedServerMessage m{};
        m.kind = kind;
        m.ref = ref;
        return m;
    }

    Thing world(u32 id, ThingRef owner, const char *name) {
        Thing t{};
        t.type = THING_TYPE_WORLD;
        t.ref = ThingRef{id, 1};
        t.owner = owner;
        t.scales = NEW_WORLD_SCALES;
        t.name = allocStringChunkList(&state.chunkPool, stringFromCString(name));
        return t;
    }

    static std::vector<std::string> textsDrawn() {
        std::vector<std::string> out;
        for (const ScriptDrawCall &c : scriptDrawCalls())
            if (c.kind == SCRIPT_DRAW_TEXT) out.push_back(c.text);
        return out;
    }

    // A frame of the screen shown, then a click on the text `name` it drew.
    void clickText(const std::string &name) {
        frame();
        const ScriptDrawCall *call = textCall(name);
        ASSERT_TRUE(call) << name;
        click(call->points[0].x + 4, call->points[0].y + 4);
    }

    static const ScriptDrawCall *textCall(const std::string &text) {
        for (const ScriptDrawCall &c : scriptDrawCalls())
            if (c.kind == SCRIPT_DRAW_TEXT && c.text == text) return &c;
        return nullptr;
    }
};
