// Immediate-mode GUI: the frame loop and its state, nodes and their interactions, node drawing and
// drawing primitives, text layout and editing, widgets and map widgets. Main thread only.
#pragma once

#include <atomic>

#include "base/base.h"
#include "base/chunks.h"
#include "base/strings.h"
#include "gui/platform.h"
#include "raylib.h"

// ---------------------------------------------------------------------------------------------
// Palette.

constexpr Color DEFAULT_BLUE = {59, 208, 216, 255};
constexpr Color V_LIGHT_PARCHMENT_COLOR = {250, 245, 239, 255};
constexpr Color LIGHT_PARCHMENT_COLOR = {247, 238, 219, 255};
constexpr Color PARCHMENT_COLOR = {231, 215, 177, 255};
constexpr Color DARK_PARCHMENT_COLOR = {171, 150, 117, 255};
constexpr Color V_DARK_PARCHMENT_COLOR = {130, 115, 89, 255};
constexpr Color LIGHT_DEFAULT_GRAY = {129, 126, 122, 255};
constexpr Color DEFAULT_GRAY = {119, 116, 112, 255};
constexpr Color DARK_DEFAULT_GRAY = {68, 66, 63, 255};
constexpr Color V_DARK_DEFAULT_GRAY = {38, 36, 33, 255};

// One array, so that every user of the title shares one pointer (guiEnsureWindowTitle compares
// pointers).
extern const char DEFAULT_WINDOW_TITLE[];

constexpr u32 GUI_MAX_NODES = 1024;
constexpr u32 GUI_MAX_KEY_EVENTS = 64;
// The key of a key event that only carries a character: one the platform gave with no key press of
// its own (a composed or remapped key, an input method). Outside raylib's key codes.
constexpr i32 GUI_KEY_TEXT = 0x10000;
constexpr i32 GUI_TEXT_LINE_SPACING = 2;

// ---------------------------------------------------------------------------------------------
// Frame loop records.

struct WindowConfig {
    i32 width;
    i32 height;
    const char *title;
    i32 targetFps;
    const char *fontPath; // carried for reference; the loop loads the embedded copy
};

struct TextStyle {
    Color color;
    f32 fontSize;
    f32 spacing;
    Font *font;
};

// Identity of a node from one frame to the next. `label` is compared by pointer.
struct UIid {
    const char *label;
    Xyz hex;
    i32 index;
};

// Height in the low half, width in the high half.
struct ScreenDimensions {
    u16 height;
    u16 width;
};
static_assert(sizeof(ScreenDimensions) == 4, "two 16-bit halves");

struct KeyEvent {
    u8 pressedOrRepeated;
    i32 key; // 0 ends a list
    i32 codepoint;
    u64 pressFrame;
};

struct PersistentNodeState {
    UIid id;
    i32 z;
    u8 toggled;
};

enum UIDragEdge : i32 {
    UI_DRAG_NONE = 0,
    UI_DRAG_BODY = 1,
    UI_DRAG_TOP = 2,
    UI_DRAG_BOTTOM = 3,
    UI_DRAG_LEFT = 4,
    UI_DRAG_RIGHT = 5,
    UI_DRAG_TOP_LEFT = 6,
    UI_DRAG_TOP_RIGHT = 7,
    UI_DRAG_BOTTOM_RIGHT = 8,
    UI_DRAG_BOTTOM_LEFT = 9,
};

// ---------------------------------------------------------------------------------------------
// Nodes.

// Integer rectangle of map marks. Mind the order: the height comes before the width.
struct IntRect {
    u32 x;
    u32 y;
    u32 height;
    u32 width;
};

struct UIPadding {
    f32 top;
    f32 bottom;
    f32 left;
    f32 right;
};

// State of one text field, owned by the application.
struct TextEdit {
    u8 active;
    String text;
    TextPos cursor;
    TextPos anchor;
};

enum UINodeFlags : u32 {
    UI_NODE_CLICKABLE = 0x1,
    UI_NODE_DRAGGABLE = 0x2,
    UI_NODE_RESIZABLE = 0x4,
    UI_NODE_EDITABLE = 0x8,
    UI_NODE_SCROLLABLE = 0x10,
    UI_NODE_WRAP_TEXT = 0x20,
    UI_NODE_DRAW_TEXT = 0x40,
    UI_NODE_PASSWORD = 0x80,
    UI_NODE_DRAW_BORDER = 0x100,
    UI_NODE_DRAW_BACKGROUND = 0x200,
    UI_NODE_MAP_PIN = 0x800,
    UI_NODE_X_SPOT = 0x1000,
    UI_NODE_WINDOW = 0x4000,
    UI_NODE_ABSOLUTE = 0x8000,
    UI_NODE_RELATIVE = 0x10000,
    UI_NODE_CLIP_CHILDREN = 0x20000,
    UI_NODE_PERSISTENT = 0x40000,
};

struct UINode {
    u8 toggled;
    u32 flags;
    UINode *firstChild;
    UINode *nextSibling;
    UINode *parent;
    UIid id;
    i32 z;
    Rectangle rect;
    TextStyle textStyle;
    TextEdit *edit;
    UIPadding padding;
    Color background;
    Color border;
    f32 borderThickness; // 0 draws 3 pixels
    String wrapped;
    String displayed;
    u32 scrollOffset;
    IntRect pinBounds;
};

struct UINodeSpec {
    u32 maxLines;
    UINode *parent;
    Rectangle rect;
    TextStyle textStyle;
    TextEdit *edit;
    UIPadding padding;
};

enum UIInteractionFlags : u32 {
    UI_DRAGGING = 0x8,
    UI_PRESSED = 0x200,
    UI_HOT = 0x1000,
    UI_MOUSE_OVER = 0x2000,
    UI_RESIZE_BOTTOM = 0x4000,
    UI_RESIZE_TOP = 0x8000,
    UI_RESIZE_RIGHT = 0x10000,
    UI_RESIZE_LEFT = 0x20000,
    UI_SCROLLED = 0x40000,
    UI_SCROLLED_UP = 0x80000,
    UI_SCROLLED_DOWN = 0x100000,
};

struct UIInteraction {
    UINode *node;
    u32 flags;
    u8 clicked;
    u8 hovered;
    u8 accepted;
    u8 submitted;
    u8 cancelled; // Escape left the field
    u8 edited;    // the user changed the field's text this frame
    f32 scroll;
};

// ---------------------------------------------------------------------------------------------
// Drawing primitives and node-less widgets.

struct WidgetStyle {
    u8 filled;
    u8 masked;
    u8 focused;
    f32 borderThickness;
    f32 minWidth;
    f32 maxWidth;
    Color color;
    Color fillColor;
    Color borderColor;
    TextStyle textStyle;
    UIPadding padding;
    Vector2 testPoint; // (0, 0) means the mouse
};

// One stroke of a line glyph, in a 32 x 32 box with y downwards.
struct ShapeLine {
    Vec2 from;
    Vec2 to;
    f32 thickness;
    Color color;
};

struct Shape {
    u32 count;
    u32 capacity;
    ShapeLine *lines;
};

struct RadioResult {
    u8 clicked;
    u8 mouseOver;
    IntRect rect;
};

struct LinkResult {
    u8 clicked;
    IntRect rect;
};

// ---------------------------------------------------------------------------------------------
// Text editing.

struct KeyState {
    u8 pressed;
    u8 repeated;
    u8 released;
    u8 down;
    u8 up;
};

enum TextActionFlags : u32 {
    TEXT_ACTION_WORD = 0x1,
    TEXT_ACTION_SELECT = 0x2,
    TEXT_ACTION_DELETE = 0x4,
    TEXT_ACTION_DELETE_CHAR = 0x8,
    TEXT_ACTION_MOVE = 0x10,
    TEXT_ACTION_COPY = 0x20,
    TEXT_ACTION_PASTE = 0x40,
    TEXT_ACTION_LEAVE = 0x80,
    TEXT_ACTION_ENTER = 0x100,
    TEXT_ACTION_VERTICAL = 0x200,
};

struct TextAction {
    u32 flags;
    i64 delta; // INT64_MIN moves to the start, INT64_MAX to the end
    i32 codepoint;
};

// ---------------------------------------------------------------------------------------------
// Map widgets.

struct HexLayout {
    f32 radius; // centre to corner, pixels
    f32 gap;
    Vector2 centre;
};

// ---------------------------------------------------------------------------------------------
// The GUI state.

struct GuiState {
    UIid hot;
    UIid active;
    Vector2 previousMouse;
    Vector2 mouse;
    i32 dragEdge;
    Vector2 pressMouse;
    u8 mouseDownHistory[4];
    u64 pressFrame;
    u64 frameIndex;
    Arena permanentArena;
    Arena frameArena;
    UINode *nodes;
    u32 nodeCount;
    u32 lastFrameNodeCount; // nodes the last finished frame made; `nodes` still holds them
    PersistentNodeState *persistentStates;
    u32 persistentCount;
    i32 targetFps;
    const char *windowTitle;
    u32 keyEventCursor;
    KeyEvent previousKeyEvents[GUI_MAX_KEY_EVENTS];
    KeyEvent keyEvents[GUI_MAX_KEY_EVENTS];
    u8 escapeTaken; // a focused text field took this frame's Escape, which then closes nothing
    i32 textLineSpacing;
    Color background; // what the next frame is cleared to
    Color clearedTo;  // what this frame was last cleared to
};

extern GuiState _gui_state;
// Shared press states (0 idle, 1 hovered, 2 pressed) of node-less widgets and of hexes.
extern u8 _gui_naive_state;
extern u8 _gui_hex_state;
// The display font at 32, 24 and 18 pixels, filled by the loop.
extern Font fonts[3];

// The embedded display font, generated at build time.
extern const unsigned char src_assets_GermaniaOne_Regular_ttf[];
extern const unsigned int src_assets_GermaniaOne_Regular_ttf_len;

// ---------------------------------------------------------------------------------------------
// Frame loop.

// Called once per frame between input sampling and node drawing; returns true to end the program.
typedef bool (*GuiUpdateFn)(void *userData, u64 frameIndex, Arena *frameArena);

void guiInfiniteLoop(WindowConfig *config, Font *fonts, std::atomic<u8> *quitFlag, GuiUpdateFn update,
                     void *userData);
// The loop in three steps, so that tests can run exact frames.
void guiLoopStart(WindowConfig *config, Font *fonts);
bool guiLoopFrame(GuiUpdateFn update, void *userData); // returns the update function's result
void guiLoopEnd();

void guiEnsureWindowTitle(const char *title);
// This frame's screen is all `color` underneath. Cleared to it now only if the frame was cleared
// to another colour; the next frame starts cleared to it, so a one-colour screen costs one clear a
// frame. A frame that asks for nothing is followed by a parchment one.
void guiClearBackground(Color color);
ScreenDimensions guiScreenDimensions();
i32 guiNodeResizingEdgesTests(UINode *node);
i32 _guiCursorForDragEdge(i32 edge);
void _guiConsumeKeyboardInput();
void guiUINodePtrQuicksort(UINode **nodes, i32 lo, i32 hi);
// Keys whose press produces a character: the printable keys and the keypad.
bool _guiKeyProducesCharacter(i32 key);
// The packed UTF-8 form of a Unicode scalar value; byteCount 0 for values that have none.
Codepoint _guiCodepointFromUnicode(i32 value);

bool guiUIidEq(UIid a, UIid b);
bool guiUIidIsNull(UIid id);

// ---------------------------------------------------------------------------------------------
// Nodes and interactions.

UINode *guiNodeMake(UIid *id, u32 flags, UINodeSpec *spec);
UINode *guiNodeGet(UIid id);
UIInteraction guiInteractionFromNode(UINode *node);
// Right limit of a node's text: its own right edge inside the padding, or a clipping parent's.
f32 _guiNodeMaxX(UINode *node);
// The text a node shows: its edit state's text when that holds a buffer, else its label.
String _guiNodeText(UINode *node);

Vector2 guiGetMousePos();
Vector2 guiGetMouseDelta();
Vector2 guiGetMouseDragDelta();
bool guiIsMouseLeftDown();
bool guiIsMouseLeftUp();
bool guiWasMouseDownLastFrame();
bool guiWasMouseUpLastFrame();
bool guiIsMouseLeftReleased();
bool guiPointInRect(Vector2 point, IntRect *rect);
Rectangle guiRectangleFromIntRect(IntRect *rect);

// ---------------------------------------------------------------------------------------------
// Node drawing and drawing primitives.

void guiRenderNodeAndUpdateState(UINode *node);
// A zero-terminated copy of the text in the frame arena.
char *_guiTerminatedCopy(String text);
// The font a style draws with: its own, else raylib's default.
Font _guiFontOf(const TextStyle *style);

void guiDrawRect(IntRect *rect, WidgetStyle *style);
void guiDrawLine(Vector2 start, Vector2 end, f32 thickness, Color color);
void guiDrawCircle(Vector2 centre, f32 radius, Color color);
Vector2 guiDrawText(const char *text, Vector2 position, TextStyle *style);
Vector2 guiMeasureText(const char *text, TextStyle *style);
Vector2 guiCenterText(const char *text, TextStyle *style);
Vector2 guiCenterTextIn(const char *text, TextStyle *style, IntRect *rect);
void guiBoxShadow(IntRect *rect, Color color, u32 steps, f32 spread, Vector2 offset);
void guiShadowPoly(Vector2 centre, i32 sides, f32 radius, f32 rotation, Color color, u32 steps, f32 spread);

// ---------------------------------------------------------------------------------------------
// Text layout and text-field presentation.

u32 byteOffsetFromCursorPos(TextPos pos, String *text);
// Text positions count characters; the layout and the editing share these so they never disagree.
u32 _guiTextCharLen(String s, u32 offset);
u32 _guiTextLineChars(String s, u32 line); // its line feed excluded
TextPos _guiTextClampPos(String s, TextPos pos);
// The position itself when it lies on a cluster edge, else the end of the cluster it lies in.
TextPos _guiTextPosAtClusterEdge(String s, TextPos pos);
String _guiWrapString(String text, TextStyle *style, f32 maxX, f32 startX);
u32 _findLineWrapIndex(const u8 *line, u32 length, TextStyle *style, f32 width);
// The text as it fits `width`: each line that is too wide keeps as much as fits (at least its first
// character), cut at a character boundary, followed by "..." ("Bartholomew the Gr...").
String guiFitText(String text, TextStyle *style, f32 width);
TextPos _guiTranslateCursorToLineWrappedPos(String *unwrapped, String *wrapped, TextPos pos);
TextPos _guiTranslateLineWrappedCursorToOriginalCursor(String *unwrapped, String *displayed, TextPos pos,
                                                       u32 scrollOffset, u32 displayedLength);
TextPos _guiCursorPosFromXYDistances(String *displayed, TextStyle *style, f32 dx, f32 dy);
Rectangle _guiCursorScreenRect(Vector2 origin, TextStyle *style, TextPos pos, const u8 *lineStart, u32 skip);
// Drawing step of an editable node: chooses the part of `text` to show (scrolling, truncation),
// draws the selection and the cursor, sets node->scrollOffset and returns the text to draw.
// `text` is the node's text after masking and wrapping; `wrapInserted` tells whether wrapping
// inserted line feeds; `origin` is where the text starts; `clipRight` the right limit.
String _guiTextFieldPresent(UINode *node, String text, bool wrapInserted, Vector2 origin, f32 clipRight);

// ---------------------------------------------------------------------------------------------
// Text editing and text fields.

KeyState guiGetKeyboardKeyState(i32 key);
TextAction guiTextActionFromKeypress(i32 key, i32 codepoint, bool multiLine);
u32 _guiSingleLineGoalCursorColumnFromAction(TextAction action, UINode *node, u32 cursorByte);
// The editing step of guiInteractionFromNode for an editable node with a focused edit state:
// consumes this frame's key events and may set result->accepted and result->submitted.
void _guiTextFieldEditStep(UINode *node, UIInteraction *result);

UIInteraction guiEditTextIEx(UINode *parent, UIid id, TextEdit *edit, TextStyle style, Vector2 position,
                             u32 extraFlags);
UIInteraction guiEditTextI(UINode *parent, UIid id, TextEdit *edit, TextStyle style, Vector2 position);
// A field of a given outer width (padding included), for fields that share a row with other widgets.
UIInteraction guiEditTextSized(UINode *parent, UIid id, TextEdit *edit, TextStyle style, Vector2 position,
                               f32 width, u32 extraFlags);
UIInteraction guiEditText(UINode *parent, const char *label, TextEdit *edit, TextStyle style,
                          Vector2 position);
UIInteraction guiEditMultiLineText(UINode *parent, UIid id, StringChunkPool *pool, StringChunkList *list,
                                   TextEdit *edit, u32 maxLines, TextStyle style, Vector2 position);

// ---------------------------------------------------------------------------------------------
// Widgets.

UIInteraction guiTextI(UINode *parent, const char *label, TextStyle style, Vector2 position, i32 index);
UIInteraction guiText(UINode *parent, const char *label, TextStyle style, Vector2 position);
UIInteraction guiLinkI(UINode *parent, const char *label, TextStyle style, Vector2 position, i32 index);
UIInteraction guiLink(UINode *parent, const char *label, TextStyle style, Vector2 position);
UIInteraction guiTxtBtnI(UINode *parent, const char *label, TextStyle style, Vector2 position, i32 index);
UIInteraction guiTxtBtn(UINode *parent, const char *label, TextStyle style, Vector2 position);
UIInteraction guiBtnI(const char *label, Vector2 position, TextStyle style, i32 index);
UIInteraction guiXBtnI(UINode *parent, const char *label, Vector2 position, i32 index);
UIInteraction guiXBtn(UINode *parent, const char *label, Vector2 position);
UIInteraction guiWindow(const char *title, TextStyle style, Rectangle rect, i32 index);
UIInteraction guiSliderI(UINode *parent, u8 *value, u8 min, u8 max, const char *label, TextStyle style,
                         Vector2 position, i32 index);
UIInteraction guiScrollDetector(UINode *parent, f32 y, f32 height);
UIInteraction guiDropdown(UINode *parent, u32 *selected, u32 count, const char **labels, TextStyle style,
                          Vector2 position);

bool guiButton(IntRect rect, const char *label, WidgetStyle *style);
RadioResult guiRadioButton(bool selected, IntRect *rect, const char *label, WidgetStyle *style);
RadioResult guiImgRadioButton(bool selected, IntRect *rect, const char *label, Shape *shape,
                              WidgetStyle *style);
LinkResult guiDrawLink(const char *text, Vector2 position, WidgetStyle *style);
void guiDrawScroll(const char *text, Vector2 position, WidgetStyle *style);
UIInteraction guiSimpleText(Vector2 position, const char *label, String *value, WidgetStyle *style);

// ---------------------------------------------------------------------------------------------
// Map widgets: flat-topped hexagons, pins and X marks.

// The six corners of a flat-topped hexagon, from the upper left clockwise.
void _guiHexCorners(Vector2 centre, f32 radius, Vector2 corners[6]);
UIInteraction guiDrawHex(Vector2 centre, f32 radius, WidgetStyle *style);
bool guiPointInHex(Vector2 point, HexLayout *layout);
Vector2 guiHexAxialToPoint(Vector2 origin, Xyz *hex, HexLayout *layout);
// A map pin is PIN_WIDTH wide and PIN_HEIGHT tall above its tip, its head PIN_HEAD_RISE above it.
constexpr f32 PIN_WIDTH = 14, PIN_HEIGHT = 19, PIN_HEAD_RISE = 12;
// The pin's shape with its tip at `tip`, when its head lies inside `bounds`; else a log line.
void _guiDrawMapPinShape(Vector2 tip, const IntRect *bounds, Color color);
// The tip of the pin whose node has the rectangle `rect`.
Vector2 _guiMapPinTip(Rectangle rect);
UIInteraction guiDrawMapPin(Vector2 tip, IntRect *bounds, Color color);
UIInteraction guiMapPin(UIid *id, Vector2 tip, IntRect *bounds, Color color);
IntRect _guiJustDrawXSpot(Vector2 centre, WidgetStyle *style);
UIInteraction guiDrawXSpot(Vector2 centre, WidgetStyle *style);
