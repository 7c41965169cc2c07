#pragma once
// Stretches a 32-bit picture to the video pane's size, nearest pixel: every target row is a
// source row and every target column a source column, as the maps of Prepare give them. A row
// that repeats the row above is a copy of the row just written (still in the cache). Where the
// pane is at least as wide as the picture, which is how the program is mostly used, four target
// pixels at a time come from at most four neighbouring source pixels: one 16-byte load and one
// byte shuffle each (SSSE3, when the processor has it). Narrower panes and the last few columns
// are taken pixel by pixel.
//
// Threads: none of its own; one caller (the display's rendering thread) prepares and runs it.
#include <cstdint>
#include <vector>

class PaneStretch {
public:
    // Makes the maps for a source of sw x sh pixels drawn into tw x th; nothing to do when they
    // were made for these sizes already.
    void Prepare(int sw, int sh, int tw, int th);
    // Draws the source (rows `srcStride` bytes apart) into the target (rows `dstStride` bytes
    // apart), both of the prepared sizes.
    void Run(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* dst, std::ptrdiff_t dstStride) const;
    // Whether Run takes four pixels at a time (for tests: both ways are tested).
    bool Vectorised() const { return m_vector; }
    // Takes pixel by pixel even where four at a time would do (tests compare the two ways).
    void SetPixelByPixel(bool on) { m_forcePixels = on; }

    // Source index of each of `out` target positions when `in` positions starting at `first`
    // are stretched over them: target i takes first + floor(i x in / out), the source position
    // under the target position's leading edge.
    static void Map(std::vector<int>& map, int out, int first, int in);

private:
    void MakeGroups();

    int m_sw = -1, m_sh = -1, m_tw = -1, m_th = -1;
    std::vector<int> m_columns, m_rows;
    // Four target pixels a group: the source pixel the group's load starts at, and the shuffle
    // that places the loaded pixels.
    std::vector<int> m_groupBase;
    std::vector<std::uint8_t> m_groupShuffle;  // 16 bytes a group
    bool m_vector = false;
    bool m_forcePixels = false;
};
