#pragma once

#include <QFont>

// The controls ask for the face "冼极" (U+51BC U+6781). No Linux system has it, so the
// font falls back to the CJK face the project installs, which also carries Latin digits.
QFont MakeControlFont(int tenthsOfPoint);
