// Runs whole GUI frames on the scripted platform: each test starts a fresh loop (window 1024 x 768,
// frame 0 next) and ends it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "gui/gui.h"

class GuiTest : public ::testing::Test {
  protected:
    WindowConfig config{1024, 768, DEFAULT_WINDOW_TITLE, 50, "src/assets/GermaniaOne-Regular.ttf"};
    Font testFonts[3]{};
    // With the scripted metric a character of this style is 10 pixels wide and 20 tall.
    TextStyle style{};

    void SetUp() override {
        static ThreadContext context{};
        if (!osThreadContextGet()) tctxInit(&context);
        platformScriptInstall();
        guiLoopStart(&config, testFonts);
        style = TextStyle{BLACK, 20, 0, &testFonts[0]};
    }

    void TearDown() override {
        guiLoopEnd();
        platformScriptUninstall();
    }

    // One frame whose update function runs `body`; returns the update's result (false for a body
    // that returns nothing).
    template <class F> bool frame(F &&body) {
        using Body = std::remove_reference_t<F>;
        GuiUpdateFn update = [](void *user, u64, Arena *) -> bool {
            Body &f = *(Body *)user;
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                return false;
            } else {
                return f();
            }
        };
        return guiLoopFrame(update, (void *)&body);
    }
    bool frame() {
        return frame([] {});
    }

    static UIid id(const char *label, i32 index = 0) { return UIid{label, Xyz{0, 0, 0}, index}; }

    // A root at an absolute rectangle.
    static UINode *rootNode(const char *label, u32 flags, Rectangle rect) {
        UIid nodeId = id(label);
        UINodeSpec spec{};
        spec.rect = rect;
        return guiNodeMake(&nodeId, flags | UI_NODE_ABSOLUTE, &spec);
    }

    // A child placed relative to its parent.
    static UINode *childNode(UINode *parent, const char *label, u32 flags, Rectangle rect) {
        UIid nodeId = id(label);
        UINodeSpec spec{};
        spec.parent = parent;
        spec.rect = rect;
        return guiNodeMake(&nodeId, flags | UI_NODE_RELATIVE, &spec);
    }

    static std::vector<ScriptDrawCall> drawsOf(ScriptDrawKind kind) {
        std::vector<ScriptDrawCall> out;
        for (const ScriptDrawCall &call : scriptDrawCalls()) {
            if (call.kind == kind) out.push_back(call);
        }
        return out;
    }
};

inline bool colorEq(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
