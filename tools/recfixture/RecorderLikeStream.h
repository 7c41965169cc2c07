#pragma once
// Video the way the recorder writes it: video object planes with no stream header of their own,
// which decode only behind the player's table header of the recording's video mode. The field
// modes of the table (10 NTSC 720 x 240, 14 PAL 720 x 288) declare MPEG quantisation, no resync
// markers and NEWPRED, so every plane carries the NEWPRED fields (vop_id and the prediction flag)
// and its time increment in the bits of the table's time resolution.
//
// Made from an ffmpeg encode with MPEG quantisation and no B-frames: the plane headers are
// rewritten bit by bit; the macroblock data is kept as it stands.
#include <cstdint>
#include <string>
#include <vector>

namespace recfixture {

struct RecorderLikeOptions {
    int videoMode = 14;  // 10 or 14
    double seconds = 2.0;
    int gop = 25;
    int quality = 6;
    int bitRateKbps = 0;  // 0: constant `quality`; else the aimed bit rate (Mpeg4StreamOptions)
    bool keepGov = true;  // keep the group-of-planes headers between the planes
};

// The planes (and GOV headers when kept), without VOS, VO, VOL or user data. Empty on failure,
// with the reason in *error. Each set of options is encoded once per process.
std::vector<std::uint8_t> EncodeRecorderLikeMpeg4(const RecorderLikeOptions& options = {},
                                                  std::string* error = nullptr);

// The encoder's own stream that EncodeRecorderLikeMpeg4 rewrites, with its VOS, VO and VOL
// headers: the same macroblock data in a form ffmpeg takes (it does not take the table header's
// NEWPRED). Kept for the life of the process like every EncodeTestMpeg4 result.
std::vector<std::uint8_t> EncodeRecorderLikeSource(const RecorderLikeOptions& options = {},
                                                   std::string* error = nullptr);

// The rewrite alone: `ffmpegStream` (with its own VOL header, MPEG quantisation, no B-frames,
// no resync markers) turned into planes for the table header of `videoMode`.
std::vector<std::uint8_t> RewriteForTableHeader(const std::vector<std::uint8_t>& ffmpegStream, int videoMode,
                                                bool keepGov, std::string* error = nullptr);

}  // namespace recfixture
