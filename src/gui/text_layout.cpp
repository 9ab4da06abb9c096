// Text layout and text-field presentation. Minimal bodies until the full layout lands: text is
// never wrapped, a field shows its whole text, and the mouse puts the cursor at the start.
#include "gui/gui.h"

String _guiWrapString(String text, TextStyle *, f32, f32) {
    return text;
}

TextPos _guiCursorPosFromXYDistances(String *, TextStyle *, f32, f32) {
    return TextPos{0, 0};
}

TextPos _guiTranslateLineWrappedCursorToOriginalCursor(String *, String *, TextPos pos, u32, u32) {
    return pos;
}

String _guiTextFieldPresent(UINode *node, String text, bool, Vector2, f32) {
    node->scrollOffset = 0;
    return text;
}

void _guiTextFieldEditStep(UINode *, UIInteraction *) {}
