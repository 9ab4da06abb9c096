// Widgets: thin wrappers that make nodes with fixed flags, paddings and colours, and the older
// node-less widgets that draw at once and share one press state.
#include <cstdio>
#include <cstring>

// A private copy of the formatter, aligned accesses only (the sanitizers insist).
#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_STATIC
#define STB_SPRINTF_NOUNALIGNED
#include <stb/stb_sprintf.h>

#include "gui/gui.h"

// Colours that the shared palette from gui.h does not provide, used only by the widgets below.
static const Color BRIGHT_CYAN = {84, 247, 255, 255};
static const Color BUTTON_FILL = {109, 106, 102, 255};
static const Color X_BUTTON_COLOR = {140, 34, 19, 200};
static const Color X_BUTTON_HOVER_COLOR = {91, 22, 12, 200};
static const Color BLACK_COLOR = {0, 0, 0, 255};

// Every scroll detector shares this label, so its id differs from another's only by the index that
// guiScrollDetector derives.
static const char SCROLL_DETECTOR_LABEL[] = "scrolldetector";
static const char DROPDOWN_INVALID_LABEL[] = "?";

// A zero-initialised style leaves its colours at all zeros, and that is read as "use the default".
// So a colour of exactly {0, 0, 0, 0} can never be chosen explicitly.
static bool _colorUnset(Color c) {
    return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0;
}

// Widget ids carry only a label and an index. The Xyz part is always zero, so two widgets with the
// same label need different indexes to stay apart.
static UIid _widgetId(const char *label, i32 index) {
    return UIid{label, Xyz{0, 0, 0}, index};
}

// ---------------------------------------------------------------------------------------------
// Node widgets.

// A node sized to its label at `position`: the base of the text widgets.
static UINode *_widgetLabelNode(UINode *parent, const char *label, i32 index, TextStyle style,
                                Vector2 position, UIPadding padding, u32 flags) {
    // The rect is given a zero size, so the node takes its size from the label text plus the
    // padding.
    UIid id = _widgetId(label, index);
    UINodeSpec spec = {};
    spec.parent = parent;
    spec.rect = Rectangle{position.x, position.y, 0, 0};
    spec.textStyle = style;
    spec.padding = padding;
    return guiNodeMake(&id, flags, &spec);
}

UIInteraction guiTextI(UINode *parent, const char *label, TextStyle style, Vector2 position, i32 index) {
    return guiInteractionFromNode(_widgetLabelNode(parent, label, index, style, position, UIPadding{},
                                                   UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT));
}

UIInteraction guiText(UINode *parent, const char *label, TextStyle style, Vector2 position) {
    return guiTextI(parent, label, style, position, 0);
}

UIInteraction guiLinkI(UINode *parent, const char *label, TextStyle style, Vector2 position, i32 index) {
    UINode *node = _widgetLabelNode(parent, label, index, style, position, UIPadding{},
                                    UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT | UI_NODE_CLICKABLE);
    // The border frame is made only while the link is hovered. It uses the label node's measured
    // rect, so it has to come after that node exists.
    UIInteraction interaction = guiInteractionFromNode(node);
    if (interaction.hovered) {
        // The frame's index is fixed at 1, not taken from `index`.
        UIid frameId = _widgetId(label, 1);
        UINodeSpec frameSpec = {};
        frameSpec.parent = parent;
        // The frame extends 8 px past the label on each side and 4 px above and below. For a
        // 100x32 label this gives 116x40, starting at (x - 8, y - 4).
        frameSpec.rect =
            Rectangle{position.x - 8, position.y - 4, node->rect.width + 16, node->rect.height + 8};
        guiNodeMake(&frameId, UI_NODE_RELATIVE | UI_NODE_DRAW_BORDER, &frameSpec);
    }
    return interaction;
}

UIInteraction guiLink(UINode *parent, const char *label, TextStyle style, Vector2 position) {
    return guiLinkI(parent, label, style, position, 0);
}

// Hovering swaps all three colours together: fill, border and text.
static void _textButtonColors(UINode *node, bool hovered) {
    node->background = hovered ? LIGHT_DEFAULT_GRAY : DEFAULT_GRAY;
    node->border = hovered ? V_DARK_DEFAULT_GRAY : DARK_DEFAULT_GRAY;
    node->textStyle.color = hovered ? BRIGHT_CYAN : DEFAULT_BLUE;
}

static UIInteraction _textButton(UINode *parent, const char *label, TextStyle style, Vector2 position,
                                 i32 index, u32 flags) {
    UINode *node = _widgetLabelNode(parent, label, index, style, position, UIPadding{4, 4, 8, 8}, flags);
    // Hover is known only after guiInteractionFromNode, so the plain look is written first and
    // overwritten when the node turns out to be hovered.
    _textButtonColors(node, false);
    UIInteraction interaction = guiInteractionFromNode(node);
    if (interaction.hovered) _textButtonColors(node, true);
    return interaction;
}

UIInteraction guiTxtBtnI(UINode *parent, const char *label, TextStyle style, Vector2 position, i32 index) {
    return _textButton(parent, label, style, position, index,
                       UI_NODE_RELATIVE | UI_NODE_DRAW_BACKGROUND | UI_NODE_DRAW_BORDER | UI_NODE_DRAW_TEXT |
                           UI_NODE_CLICKABLE);
}

UIInteraction guiTxtBtn(UINode *parent, const char *label, TextStyle style, Vector2 position) {
    return guiTxtBtnI(parent, label, style, position, 0);
}

// This text button has no parent. It is placed in absolute coordinates as its own persistent
// window.
UIInteraction guiBtnI(const char *label, Vector2 position, TextStyle style, i32 index) {
    return _textButton(nullptr, label, style, position, index,
                       UI_NODE_PERSISTENT | UI_NODE_ABSOLUTE | UI_NODE_WINDOW | UI_NODE_DRAW_BACKGROUND |
                           UI_NODE_DRAW_BORDER | UI_NODE_DRAW_TEXT | UI_NODE_CLICKABLE);
}

UIInteraction guiXBtnI(UINode *parent, const char *label, Vector2 position, i32 index) {
    UIid id = _widgetId(label, index);
    UINodeSpec spec = {};
    spec.parent = parent;
    // A fixed 20x20 square. The X mark comes from UI_NODE_X_SPOT, and only its border colour is
    // set here.
    spec.rect = Rectangle{position.x, position.y, 20, 20};
    UINode *node = guiNodeMake(&id, UI_NODE_RELATIVE | UI_NODE_X_SPOT | UI_NODE_CLICKABLE, &spec);
    node->border = X_BUTTON_COLOR;
    UIInteraction interaction = guiInteractionFromNode(node);
    if (interaction.hovered) node->border = X_BUTTON_HOVER_COLOR;
    return interaction;
}

UIInteraction guiXBtn(UINode *parent, const char *label, Vector2 position) {
    return guiXBtnI(parent, label, position, 0);
}

UIInteraction guiWindow(const char *title, TextStyle style, Rectangle rect, i32 index) {
    UIid id = _widgetId(title, index);
    UINodeSpec spec = {};
    spec.rect = rect;
    UINode *window =
        guiNodeMake(&id,
                    UI_NODE_PERSISTENT | UI_NODE_CLIP_CHILDREN | UI_NODE_ABSOLUTE | UI_NODE_WINDOW |
                        UI_NODE_DRAW_BACKGROUND | UI_NODE_DRAW_BORDER | UI_NODE_RESIZABLE | UI_NODE_DRAGGABLE,
                    &spec);
    // The title is a child text node 5 px in from the window's top-left corner. It uses index 1,
    // whatever the window's own index is.
    UIid titleId = _widgetId(title, 1);
    UINodeSpec titleSpec = {};
    titleSpec.parent = window;
    titleSpec.rect = Rectangle{5, 5, 0, 0};
    titleSpec.textStyle = style;
    guiNodeMake(&titleId, UI_NODE_RELATIVE | UI_NODE_DRAW_TEXT, &titleSpec);
    return guiInteractionFromNode(window);
}

UIInteraction guiSliderI(UINode *parent, u8 *value, u8 min, u8 max, const char *label, TextStyle style,
                         Vector2 position, i32 index) {
    UIInteraction text = guiTextI(parent, label, style, position, index);
    // The track starts 5 px right of the label node, so the label is made first to get its
    // measured width.
    f32 x0 = position.x + text.node->rect.width + 5;
    // With max <= min the range falls back to 1, which keeps the later divisions away from zero.
    f32 range = max > min ? (f32)(max - min) : 1.0f;

    UIid id = _widgetId(label, index);
    UINodeSpec trackSpec = {};
    trackSpec.parent = parent;
    // The track is 110 px wide and inset 4 px vertically. The fill below is inset 9 px and is
    // thinner by 18 px, so it sits inside the track.
    trackSpec.rect = Rectangle{x0, position.y + 4, 110, style.fontSize - 8};
    UINode *track = guiNodeMake(
        &id, UI_NODE_RELATIVE | UI_NODE_DRAW_BACKGROUND | UI_NODE_DRAGGABLE | UI_NODE_CLICKABLE, &trackSpec);
    track->background = DARK_PARCHMENT_COLOR;

    UINodeSpec fillSpec = {};
    fillSpec.parent = parent;
    // The fill width is the value's share of the range times the 110 px track. For example, value
    // 64 with range 128 gives 55 px.
    fillSpec.rect = Rectangle{x0, position.y + 9, (f32)*value / range * 110, style.fontSize - 18};
    UINode *fill = guiNodeMake(&id, UI_NODE_RELATIVE | UI_NODE_DRAW_BACKGROUND, &fillSpec);
    fill->background = DEFAULT_BLUE;

    UIInteraction interaction = guiInteractionFromNode(track);
    // The value changes only while the track is being dragged. The mouse x is mapped across the
    // track's current rect, and a pointer left or right of the track pins the value to min or max.
    if (interaction.flags & UI_DRAGGING) {
        f32 m = _gui_state.mouse.x;
        Rectangle r = track->rect;
        if (m < r.x) {
            *value = min;
        } else if (m > r.x + r.width) {
            *value = max;
        } else {
            // The mapped value is clamped to [min, max] before the cast, so the u8 conversion
            // always gets an in-range number.
            f32 v = range * (m - r.x) / r.width;
            *value = v < (f32)min ? min : (v > (f32)max ? max : (u8)v);
        }
    }

    // The readout buffer comes from the frame arena, so it is only valid for this frame. That is
    // enough, because the text node is rebuilt every frame.
    char *readout = (char *)arenaAlloc(&_gui_state.frameArena, 512);
    stbsp_snprintf(readout, 512, "%umi/d", (unsigned)*value);
    // The readout sits 3 px right of the track's end.
    guiTextI(parent, readout, style, Vector2{x0 + track->rect.width + 3, position.y}, index);
    return interaction;
}

UIInteraction guiScrollDetector(UINode *parent, f32 y, f32 height) {
    // Without a parent, the detector spans the screen width and uses index 0 as its base.
    i32 parentIndex = parent ? parent->id.index : 0;
    f32 parentWidth = parent ? parent->rect.width : (f32)platGetScreenWidth();
    // The y coordinate goes into the index, so detectors at different heights in one parent get
    // different ids. For example, parent index 4 and y 120 give index 124.
    UIid id = _widgetId(SCROLL_DETECTOR_LABEL, parentIndex + (i32)y);
    UINodeSpec spec = {};
    spec.parent = parent;
    // The detector is 3 px narrower than its parent.
    spec.rect = Rectangle{0, y, parentWidth - 3, height};
    UINode *node = guiNodeMake(&id, UI_NODE_RELATIVE | UI_NODE_SCROLLABLE, &spec);
    return guiInteractionFromNode(node);
}

UIInteraction guiDropdown(UINode *parent, u32 *selected, u32 count, const char **labels, TextStyle style,
                          Vector2 position) {
    i32 parentIndex = parent ? parent->id.index : 0;
    Vector2 parentOrigin = parent ? Vector2{parent->rect.x, parent->rect.y} : Vector2{0, 0};
    i32 parentZ = parent ? parent->z : 0;

    // The selection often comes from a replica record: an index past the list must not be read.
    const char *shown = DROPDOWN_INVALID_LABEL;
    if (*selected < count) {
        shown = labels[*selected];
    } else {
        // These statics remember the last bad pointer and value pair. The message is printed once
        // when it first appears, not on every frame that it persists.
        static const u32 *reportedFor = nullptr;
        static u32 reportedValue = 0;
        if (reportedFor != selected || reportedValue != *selected) {
            printf("drop-down selection %u is not among its %u entries\n", *selected, count);
            reportedFor = selected;
            reportedValue = *selected;
        }
    }

    // The main node's id is built from the shown label and count + parentIndex. The items below
    // start at count + parentIndex + 1, so none of them shares the main node's index.
    UIid id = _widgetId(shown, (i32)count + parentIndex);
    UINodeSpec spec = {};
    spec.parent = parent;
    spec.rect = Rectangle{position.x, position.y, 0, 0};
    spec.textStyle = style;
    spec.padding = UIPadding{2, 2, 4, 4};
    UINode *main = guiNodeMake(&id,
                               UI_NODE_PERSISTENT | UI_NODE_RELATIVE | UI_NODE_DRAW_BORDER |
                                   UI_NODE_DRAW_TEXT | UI_NODE_CLICKABLE,
                               &spec);
    UIInteraction interaction = guiInteractionFromNode(main);
    // The open state lives in `toggled` on the main node, so it carries into later frames. A click
    // opens or closes the list.
    if (interaction.clicked) main->toggled = !main->toggled;

    if (main->toggled) {
        f32 x = parentOrigin.x + position.x;
        // The list opens just below the main node: one font height plus the main node's top and
        // bottom padding under it. It is placed in absolute coordinates built from the parent's
        // origin.
        f32 y = parentOrigin.y + position.y + style.fontSize + main->padding.top + main->padding.bottom;
        for (u32 i = 0; i < count; i++) {
            UIid itemId = _widgetId(labels[i], (i32)i + (i32)count + parentIndex + 1);
            UINodeSpec itemSpec = {};
            itemSpec.rect = Rectangle{x, y, 0, 0};
            itemSpec.textStyle = style;
            itemSpec.padding = UIPadding{2, 2, 4, 4};
            // Items have no parent. They are raised one z level above the parent so they draw over
            // the widgets beneath the open list.
            UINode *item = guiNodeMake(&itemId,
                                       UI_NODE_RELATIVE | UI_NODE_WINDOW | UI_NODE_DRAW_BACKGROUND |
                                           UI_NODE_DRAW_BORDER | UI_NODE_DRAW_TEXT | UI_NODE_CLICKABLE,
                                       &itemSpec);
            item->background = PARCHMENT_COLOR;
            item->z = parentZ + 1;
            // Picking an item stores its index and closes the list in the same frame.
            if (guiInteractionFromNode(item).clicked) {
                *selected = i;
                main->toggled = 0;
            }
            // Items are spaced by font size plus top padding only (2 px). Each item's bottom
            // padding therefore overlaps the next item.
            y += style.fontSize + item->padding.top;
        }
    }
    return interaction;
}

// ---------------------------------------------------------------------------------------------
// Node-less widgets.

// The one press state of all node-less widgets: a press that starts on one and is released on
// another clicks the second.
static bool _naivePressState(Rectangle rect, bool *inside) {
    *inside = CheckCollisionPointRec(_gui_state.mouse, rect);
    // Widgets the mouse is not over leave the shared state untouched, so a press begun elsewhere
    // stays recorded.
    if (!*inside) return false;
    bool clicked = false;
    // States are 0 for idle, 1 for hovered with the button up, and 2 for a button held. A release
    // over any naive widget while the state is 2 counts as a click there and resets the state to
    // 0.
    if (platIsMouseButtonDown(MOUSE_BUTTON_LEFT)) {
        _gui_naive_state = 2;
    } else if (_gui_naive_state == 2) {
        clicked = true;
        _gui_naive_state = 0;
    } else {
        _gui_naive_state = 1;
    }
    return clicked;
}

// Fill, border and text colours of a node-less button in its current press state.
static void _naiveButtonLook(WidgetStyle *style, bool inside, WidgetStyle *rectStyle, Color *textColor,
                             bool pressedLikeHover) {
    // A border thickness of 0 and unset colours fall back to 3 px, BUTTON_FILL and
    // DARK_DEFAULT_GRAY.
    rectStyle->filled = 1;
    rectStyle->borderThickness = style->borderThickness == 0 ? 3 : style->borderThickness;
    rectStyle->color = _colorUnset(style->fillColor) ? BUTTON_FILL : style->fillColor;
    rectStyle->borderColor = _colorUnset(style->borderColor) ? DARK_DEFAULT_GRAY : style->borderColor;
    if (!inside) return;
    // Radio buttons pass pressedLikeHover, so while held they keep the hover look instead of the
    // lighter pressed look that plain buttons get.
    if (_gui_naive_state == 1 || (_gui_naive_state == 2 && pressedLikeHover)) {
        rectStyle->color = DEFAULT_GRAY;
        *textColor = BRIGHT_CYAN;
    } else if (_gui_naive_state == 2) {
        rectStyle->color = LIGHT_DEFAULT_GRAY;
        rectStyle->borderColor = V_DARK_DEFAULT_GRAY;
        *textColor = BRIGHT_CYAN;
    }
}

bool guiButton(IntRect rect, const char *label, WidgetStyle *style) {
    Font defaultFont = platGetFontDefault();
    // Font size 0 in the style means 32.
    TextStyle text = {DEFAULT_BLUE, style->textStyle.fontSize == 0 ? 32 : style->textStyle.fontSize, 1,
                      &defaultFont};
    // The style's colour replaces the default blue only when a font is also given.
    if (style->textStyle.font) {
        text.font = style->textStyle.font;
        if (!_colorUnset(style->color)) text.color = style->color;
    }
    Vector2 size = guiMeasureText(label, &text);
    // A zero-sized rect is fitted to the label. Without padding it gets 36 px extra width and 18
    // px extra height, so a 100x32 label gives a 136x50 button.
    if (rect.width == 0 && rect.height == 0) {
        UIPadding p = style->padding;
        bool noPadding = p.top == 0 && p.bottom == 0 && p.left == 0 && p.right == 0;
        rect.width = (u32)(size.x + (noPadding ? 36 : p.left + p.right));
        rect.height = (u32)(size.y + (noPadding ? 18 : p.top + p.bottom));
    }

    bool inside;
    // The press state is updated before drawing, so the look drawn this frame already reflects
    // this frame's mouse.
    bool clicked = _naivePressState(guiRectangleFromIntRect(&rect), &inside);
    WidgetStyle rectStyle = {};
    _naiveButtonLook(style, inside, &rectStyle, &text.color, false);
    guiDrawRect(&rect, &rectStyle);

    if (size.x > (f32)rect.width || size.y > (f32)rect.height) printf("tried to draw invalid button\n");
    // The label is centred in the rect on both axes.
    guiDrawText(
        label,
        Vector2{((f32)rect.width - size.x) / 2 + (f32)rect.x, ((f32)rect.height - size.y) / 2 + (f32)rect.y},
        &text);
    return clicked;
}

static RadioResult _radioButton(bool selected, IntRect *placement, const char *label, Shape *shape,
                                bool swatch, WidgetStyle *style) {
    Font defaultFont = platGetFontDefault();
    TextStyle text = {DEFAULT_BLUE, style->textStyle.fontSize, 1,
                      style->textStyle.font ? style->textStyle.font : &defaultFont};
    Vector2 size = guiMeasureText(label, &text);
    // A box is drawn to the left of the label when there is a colour swatch or a shape.
    bool boxed = swatch || shape;

    IntRect rect = *placement;
    // Auto height is the label height plus 18. A boxed button widens by height - 16 to fit a
    // square box. For a 32 px label: height 50, box side 34, width = text width + 36 + 34.
    if (rect.width == 0 && rect.height == 0) {
        f32 height = size.y + 18;
        rect.height = (u32)height;
        rect.width = (u32)(boxed ? size.x + 36 + (height - 16) : size.x + 36);
    }

    bool inside;
    RadioResult result = {};
    result.clicked = _naivePressState(guiRectangleFromIntRect(&rect), &inside);
    result.mouseOver = inside;
    result.rect = rect;

    WidgetStyle rectStyle = {};
    _naiveButtonLook(style, inside, &rectStyle, &text.color, true);
    // The selected button gets a blue shadow drawn beneath its rectangle.
    if (selected) guiBoxShadow(&rect, DEFAULT_BLUE, 10, 4, Vector2{0, 0});
    guiDrawRect(&rect, &rectStyle);

    // The box is inset 8 px from the rect on every side, so its side is the rect height minus 16.
    f32 side = rect.height > 16 ? (f32)rect.height - 16 : 0;
    if (boxed) {
        IntRect box = {rect.x + 8, rect.y + 8, (u32)side, (u32)side};
        WidgetStyle boxStyle = {};
        boxStyle.borderThickness = 1;
        boxStyle.borderColor = BLACK_COLOR;
        if (swatch) {
            boxStyle.filled = 1;
            boxStyle.color = style->color;
            // The swatch is drawn opaque whatever alpha the style colour has.
            boxStyle.color.a = 255;
        }
        guiDrawRect(&box, &boxStyle);
        if (shape) {
            // Shape lines are given on a 32-unit grid and scaled to the box side. With side 34
            // each unit is 1.0625 px.
            f32 s = side / 32;
            f32 bx = (f32)rect.x + 8, by = (f32)rect.y + 8;
            for (u32 i = 0; i < shape->count; i++) {
                ShapeLine *line = &shape->lines[i];
                platDrawLineEx(Vector2{bx + line->from.x * s, by + line->from.y * s},
                               Vector2{bx + line->to.x * s, by + line->to.y * s}, line->thickness,
                               line->color);
            }
        }
    }

    // The label starts 16 px right of the rect's left edge, or 16 px past the box when boxed. A 34
    // px box puts it at x + 50.
    i32 gap = boxed ? (i32)side + 16 : 16;
    if ((f32)rect.width < size.x + (f32)gap || (f32)rect.height < size.y)
        printf("tried to draw invalid button, %f %d\n", size.x, gap);
    guiDrawText(label, Vector2{(f32)rect.x + (f32)gap, ((f32)rect.height - size.y) / 2 + (f32)rect.y}, &text);
    return result;
}

RadioResult guiRadioButton(bool selected, IntRect *rect, const char *label, WidgetStyle *style) {
    // A set style colour makes a swatch radio button, and an unset one makes a plain one.
    return _radioButton(selected, rect, label, nullptr, !_colorUnset(style->color), style);
}

RadioResult guiImgRadioButton(bool selected, IntRect *rect, const char *label, Shape *shape,
                              WidgetStyle *style) {
    static Shape empty = {};
    // A null shape becomes an empty static shape. The button is still boxed, just with no lines
    // drawn inside.
    return _radioButton(selected, rect, label, shape ? shape : &empty, false, style);
}

// Size of a labelled box: text plus padding, at least minWidth wide.
static Rectangle _labelledBox(const char *text, Vector2 position, WidgetStyle *style) {
    Vector2 size = guiMeasureText(text, &style->textStyle);
    // Width grows with the padding but never drops below minWidth. Height is the text height plus
    // vertical padding, with no minimum.
    f32 width = size.x + style->padding.left + style->padding.right;
    if (width < style->minWidth) width = style->minWidth;
    return Rectangle{position.x, position.y, width, size.y + style->padding.top + style->padding.bottom};
}

static void _drawBoxText(const char *text, Vector2 position, WidgetStyle *style) {
    TextStyle *t = &style->textStyle;
    platDrawTextEx(_guiFontOf(t), text,
                   Vector2{position.x + style->padding.left, position.y + style->padding.top}, t->fontSize,
                   t->spacing, t->color);
}

static IntRect _intRectFrom(Rectangle r) {
    return IntRect{(u32)r.x, (u32)r.y, (u32)r.height, (u32)r.width};
}

LinkResult guiDrawLink(const char *text, Vector2 position, WidgetStyle *style) {
    // Defaults are written into the caller's style, so they stay there for later calls with the
    // same style.
    if (style->borderThickness == 0) style->borderThickness = 3;
    if (_colorUnset(style->color)) style->color = BLACK_COLOR;
    if (_colorUnset(style->textStyle.color)) style->textStyle.color = DEFAULT_BLUE;
    Rectangle rect = _labelledBox(text, position, style);

    LinkResult result = {};
    bool inside;
    result.clicked = _naivePressState(rect, &inside);
    // The border appears only while the mouse is over the link's box.
    if (inside) platDrawRectangleLinesEx(rect, style->borderThickness, style->color);
    _drawBoxText(text, position, style);
    result.rect = _intRectFrom(rect);
    return result;
}

void guiDrawScroll(const char *text, Vector2 position, WidgetStyle *style) {
    if (style->borderThickness == 0) style->borderThickness = 3;
    // As in guiDrawLink, unset fields of the caller's style are filled in place.
    if (_colorUnset(style->color)) style->color = PARCHMENT_COLOR;
    if (_colorUnset(style->borderColor)) style->borderColor = DARK_PARCHMENT_COLOR;
    if (_colorUnset(style->textStyle.color)) style->textStyle.color = BLACK_COLOR;
    Rectangle rect = _labelledBox(text, position, style);
    platDrawRectangleRec(rect, style->color);
    platDrawRectangleLinesEx(rect, style->borderThickness, style->borderColor);
    _drawBoxText(text, position, style);
}

// The line buffer holds 512 characters and room for the focus mark.
constexpr u32 SIMPLE_TEXT_LINE = 512;

// Removes the value's last character whole, so that no broken sequence is left behind.
static void _simpleTextErase(String *value) {
    // A null or empty value has nothing to erase.
    if (!value->data || value->length == 0) return;
    // The byte count of the last UTF-8 character is found by looking back from the end.
    u32 n = codepointFromBytesBefore(value->data, value->length).byteCount;
    value->length -= n;
    // Zeroing the removed bytes leaves the value terminated at its new length.
    memset(value->data + value->length, 0, n);
}

// Every key event of the frame, in order: characters are added while they fit (one byte of the
// capacity stays for the terminator; a full value refuses them and stays as it is), Backspace
// erases, Tab accepts, Enter submits, Escape cancels.
static void _simpleTextTakeKeys(String *value, UIInteraction *result) {
    GuiState *g = &_gui_state;
    // keyEventCursor belongs to the shared GUI state. Events consumed here are skipped by any
    // later reader in the same frame, and a zero key marks the end of the frame's events.
    for (; g->keyEventCursor < GUI_MAX_KEY_EVENTS; g->keyEventCursor++) {
        KeyEvent e = g->keyEvents[g->keyEventCursor];
        if (e.key == 0) break;
        if (!e.pressedOrRepeated) continue;
        switch (e.key) {
        case KEY_TAB:
            result->accepted = 1;
            break;
        case KEY_ENTER:
        case KEY_KP_ENTER:
            result->submitted = 1;
            break;
        case KEY_BACKSPACE:
            _simpleTextErase(value);
            break;
        case KEY_ESCAPE:
            result->cancelled = 1;
            // Escape is also marked as taken in the shared state, so other handlers can see that
            // this field has used it.
            g->escapeTaken = 1;
            break;
        default: {
            // Control characters and DEL are never inserted, and a null buffer cannot take text.
            if (e.codepoint < 32 || e.codepoint == 127 || !value->data) break;
            Codepoint cp = _guiCodepointFromUnicode(e.codepoint);
            // The >= comparison keeps one byte spare for the terminator written just after.
            if (cp.byteCount == 0 || value->length + cp.byteCount >= value->capacity) break;
            codepointFillBuf(cp, value->data + value->length);
            value->length += cp.byteCount;
            value->data[value->length] = 0;
            break;
        }
        }
    }
}

UIInteraction guiSimpleText(Vector2 position, const char *label, String *value, WidgetStyle *style) {
    UIInteraction result = {};
    // Keys are read only while focused, and before the line is built, so this frame's edits are
    // already drawn.
    if (style->focused) _simpleTextTakeKeys(value, &result);

    char line[SIMPLE_TEXT_LINE + 2];
    u32 labelLength = (u32)strlen(label);
    u32 valueLength = value->data ? value->length : 0;
    // When label, ": " and value would pass 512 bytes, the value's leading bytes are dropped. A
    // 10-byte label with a 600-byte value gives start = 100, so 500 value bytes are shown.
    u32 start = labelLength + valueLength + 2 > SIMPLE_TEXT_LINE
                    ? labelLength + valueLength + 2 - SIMPLE_TEXT_LINE
                    : 0;
    if (start > valueLength) start = valueLength;
    u32 length;
    // Masked text shows one '*' per character: it counts only bytes that are not UTF-8
    // continuation bytes (10xxxxxx).
    if (style->masked) {
        stbsp_snprintf(line, SIMPLE_TEXT_LINE, "%s: ", label);
        length = (u32)strlen(line);
        for (u32 i = 0; i < valueLength && length < SIMPLE_TEXT_LINE - 1; i++)
            if ((value->data[i] & 0xC0) != 0x80) line[length++] = '*';
        line[length] = 0;
    } else {
        stbsp_snprintf(line, SIMPLE_TEXT_LINE, "%s: %.*s", label, (int)(valueLength - start),
                       valueLength ? (const char *)value->data + start : "");
        length = (u32)strlen(line);
    }
    // The buffer is two bytes longer than SIMPLE_TEXT_LINE, which leaves room for the focus mark
    // and its terminator.
    if (style->focused) {
        line[length++] = '_';
        line[length] = 0;
    }

    if (style->maxWidth > 0 && guiMeasureText(line, &style->textStyle).x > style->maxWidth) {
        // Measures the first n bytes by terminating the buffer at n for a moment and then putting
        // the byte back.
        auto widthOf = [&](u32 n) {
            char saved = line[n];
            line[n] = 0;
            f32 w = guiMeasureText(line, &style->textStyle).x;
            line[n] = saved;
            return w;
        };
        // The search halves n until a prefix of n bytes fits, then steps forward one byte at a
        // time, up to 2n, while the longer prefix still fits. A 40-byte line whose 20-byte prefix
        // is too wide goes on to try 10, then 11 to 19.
        u32 n = length / 2;
        u32 kept;
        for (;;) {
            // When halving reaches one byte, only the label's first character is kept, or nothing
            // if the label is empty.
            if (n == 1) {
                kept = labelLength > 0 ? 1 : 0;
                line[0] = labelLength > 0 ? label[0] : 0;
                break;
            }
            if (widthOf(n) > style->maxWidth) {
                n /= 2;
                continue;
            }
            u32 k = n + 1;
            while (k < 2 * n && widthOf(k) <= style->maxWidth)
                k++;
            kept = k;
            break;
        }
        line[kept] = 0;
        // The focus mark replaces the last kept byte, so a cut line still shows that the field is
        // focused.
        if (style->focused && kept > 0) line[kept - 1] = '_';
    }

    guiDrawText(line, position, &style->textStyle);
    return result;
}
