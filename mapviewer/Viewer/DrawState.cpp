/*
 * Holds bare pointers shared by the window and the drawing passes: null until set, never freed
 * here, and with text indexes outside the table ignored on setting and null on reading.
 */
#include "DrawState.h"

namespace {

TCanvas* s_drawCanvas = nullptr;
TCanvas* s_screenCanvas = nullptr;
TText* s_texts[TEXT_OBJECTS] = {nullptr, nullptr, nullptr};

}  // namespace

void SetDrawCanvas(TCanvas* canvas) { s_drawCanvas = canvas; }
TCanvas* GetDrawCanvas() { return s_drawCanvas; }
void SetScreenCanvas(TCanvas* canvas) { s_screenCanvas = canvas; }
TCanvas* GetScreenCanvas() { return s_screenCanvas; }

void SetTextObject(int which, TText* text) {
    if (which >= 0 && which < TEXT_OBJECTS) s_texts[which] = text;
}

TText* GetTextObject(int which) { return which >= 0 && which < TEXT_OBJECTS ? s_texts[which] : nullptr; }
