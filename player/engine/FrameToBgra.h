#pragma once
// Colour conversion of the line-doubled YV12 frame into the 32-bit BGRA picture that is shown,
// written straight into the target image in one pass: upright, upright with display mode 0's
// column stretch, or turned by 180 degrees. The upright picture is converted in place; the
// cropped and the turned one two rows (one chroma row) at a time into a small scratch that stays
// in the processor's cache, from which the rows are placed (the runs of kept columns copied, or
// the rows mirrored into their turned places), so they cost no more memory traffic than the
// upright one. (Converting each run straight into its place was slower: libyuv's short rows of
// odd widths take its slow path.)
//
// Threads: none of its own; the caller owns the buffers. The scratch belongs to one caller.
#include <cstdint>
#include <span>
#include <vector>

enum class FrameLayout {
    Upright,  // as decoded
    Cropped,  // upright, each target column taken from the source column its run names
    Turned,   // turned by 180 degrees, no crop
};

// Target columns [target, target + length) take source columns [source, source + length).
struct ColumnRun {
    int target = 0, source = 0, length = 0;
};

// yv12: luma rows `stride` apart, then the V plane and the U plane with rows stride / 2 apart
// (xvidcore's YV12). width x height is the frame; height is even. dst: BGRA rows `dstStride`
// bytes apart, width x height pixels, alpha 255. `runs` (Cropped only) cover every target
// column once, in the order of their target columns, with source columns inside the frame.
// False, with nothing written, when the sizes or the runs do not make sense.
bool ConvertFrameToBgra(const std::uint8_t* yv12, int stride, int width, int height, std::uint8_t* dst, int dstStride,
                        FrameLayout layout, std::span<const ColumnRun> runs, std::vector<std::uint32_t>& scratch);
