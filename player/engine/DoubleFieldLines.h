#pragma once
// Rebuilds a full frame from one field picture by edge-directed line doubling.
#include <cstdint>

// src: YV12 field picture of width x height (luma rows `width` apart, then two chroma planes of
// height / 2 rows of width / 2 bytes). dst: YV12 frame of width x 2 * height with luma rows
// `stride` apart and chroma rows stride / 2 apart, the chroma planes behind the luma plane.
// `lumaOffset` is added to every luma sample written. Even rows are the field's rows; odd rows
// are interpolated along the direction (vertical or one of the two diagonals) in which the
// rows above and below differ least.
void DoubleFieldLines(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int lumaOffset);
