/*
 * Keeps a fixed table of AVI compressors, filters it by the encoders FFmpeg reports, and guards
 * one shared options record with a mutex. Callers receive and store whole copies, so changing one
 * field means get, modify, set, and that sequence is not atomic.
 */
#include "AviCompressOptions.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <mutex>

namespace {
std::mutex g_optionsLock;
AviCompressOptions g_options;
}  // namespace

const std::vector<AviCompressor>& AviCompressorTable() {
    static const std::vector<AviCompressor> table = {
        {AVI_COMPRESSOR_MSVC, MakeFourCC('m', 's', 'v', 'c'), "msvideo1", "Microsoft Video 1"},
        {MakeFourCC('M', 'J', 'P', 'G'), MakeFourCC('M', 'J', 'P', 'G'), "mjpeg", "Motion JPEG"},
        {MakeFourCC('F', 'M', 'P', '4'), MakeFourCC('F', 'M', 'P', '4'), "mpeg4", "MPEG-4 Part 2"},
        {MakeFourCC('D', 'I', 'B', ' '), 0, "rawvideo", "Full Frames (Uncompressed)"},
    };
    return table;
}

std::vector<AviCompressor> AvailableAviCompressors() {
    std::vector<AviCompressor> out;
    for (const AviCompressor& c : AviCompressorTable())
        if (avcodec_find_encoder_by_name(c.encoder)) out.push_back(c);
    return out;
}

const AviCompressor* FindAviCompressor(std::uint32_t fourcc) {
    // The result points into the static table, so it stays valid after return and must not be
    // freed.
    for (const AviCompressor& c : AviCompressorTable())
        if (c.fourcc == fourcc && avcodec_find_encoder_by_name(c.encoder)) return &c;
    return nullptr;
}

AviCompressOptions GetAviCompressOptions() {
    std::lock_guard<std::mutex> lock(g_optionsLock);
    return g_options;
}

void SetAviCompressOptions(const AviCompressOptions& options) {
    std::lock_guard<std::mutex> lock(g_optionsLock);
    g_options = options;
}

// Takes no lock here: the setter locks, and std::mutex is not recursive.
void ResetAviCompressOptions() { SetAviCompressOptions(AviCompressOptions{}); }

std::string GetAviCompressorName() {
    const AviCompressor* c = FindAviCompressor(GetAviCompressOptions().compressor);
    return c ? c->description : "";
}
