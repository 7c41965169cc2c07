#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

// Pictures of the player by their resource ids. Bitmaps come back at their own size
// unless a size is asked for; an unknown id gives a null image.
namespace vistrel::res {

// Bitmap ids.
constexpr int IDB_MAIN_BACKGROUND = 151;  // 800 x 600, painted by the skinned dialog
constexpr int IDB_PLAY = 152;             // button strips of four frames, 196 x 24
constexpr int IDB_STOP = 153;
constexpr int IDB_FASTER = 154;
constexpr int IDB_SLOWER = 155;
constexpr int IDB_EXIT = 156;  // 156 x 38
constexpr int IDB_HIDE = 157;  // 120 x 30
constexpr int IDB_PAUSE = 158;
constexpr int IDB_CARD_TOOLS = 160;
constexpr int IDB_SOUND_ON = 162;
constexpr int IDB_SOUND_OFF = 163;
constexpr int IDB_LIST_IMAGES = 165;  // two 16 x 16 images on the mask colour
constexpr int IDB_FRAME_RATE_OFF = 175;
constexpr int IDB_PAGE_IMAGES = 193;  // four 16 x 16 images of the card-tools pages
constexpr int IDB_BIT_RATE_OFF = 176;
constexpr int IDB_FRAME_RATE_ON = 181;
constexpr int IDB_BIT_RATE_ON = 182;
constexpr int IDB_BACKUP = 187;
constexpr int IDB_TURN = 194;
constexpr int IDB_SNAPSHOT = 198;
constexpr int IDB_MINUTE_SCALE = 207;  // 602 x 16
constexpr int IDB_MAP_VIEWER = 211;

// Icon ids.
constexpr int IDI_PROGRAM = 128;

// Mask colour of the list images (red 101, green 81, blue 39).
constexpr unsigned LIST_IMAGE_MASK_RGB = 0x655127;

QImage LoadBitmap(int id);
// The bitmap stretched to `size` (the minute scale is used at 602 x 16).
QImage LoadBitmap(int id, QSize size);
QIcon LoadIcon(int id);

}  // namespace vistrel::res
