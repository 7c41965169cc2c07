// The drawing state that the window sets up at open and the drawing passes use:
// the drawing canvas (every map and overlay pixel goes there), the screen canvas
// over the window's back buffer, and the three text objects of the road names and
// the overlay. The window owns all of them; this only holds the pointers.
#pragma once

#include "Canvas.h"
#include "Text.h"

enum { TEXT_MINGTI12 = 0, TEXT_MINGTI14 = 1, TEXT_MINGTI15 = 2, TEXT_OBJECTS = 3 };

void SetDrawCanvas(TCanvas* canvas);
TCanvas* GetDrawCanvas();
void SetScreenCanvas(TCanvas* canvas);
TCanvas* GetScreenCanvas();
// A text object for "MingTi12", "MingTi14" or "MingTi15"; null where none was made.
void SetTextObject(int which, TText* text);
TText* GetTextObject(int which);
