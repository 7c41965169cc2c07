/*
 * Encodes 24-bit pictures and PCM sound into an AVI file through FFmpeg. Open creates the
 * container, CreateVideoStream adds the streams, opens the encoder and writes the header, then
 * AddFrame and WriteAudio may run in either order until Close drains the encoder and writes the
 * trailer. A picture goes through ImageToDibBits24 into m_dibBits, through the scaler into
 * m_frame, and leaves the encoder as packets. Methods ending in Locked expect the caller to hold
 * m_lock; the mutex is not recursive, so they must not call the public ones.
 */
#include "CAviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>

namespace {

// Quality 0..10000 as an MPEG quantiser 31..1 (higher quality, finer quantiser).
int QualityToQuantiser(std::uint32_t quality) {
    // Quality 10000 gives 31 - 30 = 1, 5000 gives 31 - 15 = 16 and 0 gives 31. Capping at 10000
    // first keeps the product small and the result at 1 or more.
    const int q = 31 - static_cast<int>(std::min<std::uint32_t>(quality, 10000) * 30 / 10000);
    return std::max(1, q);
}

bool UsesQuantiser(const char* encoder) {
    return std::strcmp(encoder, "mpeg4") == 0 || std::strcmp(encoder, "mjpeg") == 0;
}

}  // namespace

// Options chosen before construction are lost, so set them afterwards and before
// CreateVideoStream, which reads them.
CAviWriter::CAviWriter() { ResetAviCompressOptions(); }

CAviWriter::~CAviWriter() { Close(); }

bool CAviWriter::FailLocked() {
    m_error = true;
    return false;
}

bool CAviWriter::Open(const std::filesystem::path& path, int width, int height) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_videoFormat = MakeDibHeader(width, height, 24);
    FinishLocked();
    ReleaseLocked();
    m_soundPosition = 0;
    m_error = false;
    m_frameCount = 0;

    if (avformat_alloc_output_context2(&m_file, nullptr, "avi", path.c_str()) < 0 || !m_file) {
        m_file = nullptr;
        return FailLocked();
    }
    if (avio_open(&m_file->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        avformat_free_context(m_file);
        m_file = nullptr;
        return FailLocked();
    }
    return true;
}

bool CAviWriter::CreateVideoStream(std::uint32_t rate, std::uint32_t scale, const BitmapInfoHeader* header,
                                   const WaveFormat* soundFormat) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hasSound = false;
    if (!m_file || m_headerWritten || m_error) return FailLocked();
    if (header) {
        if (header->bitCount != 24 || header->compression != BI_RGB || header->width <= 0 || header->height == 0)
            return FailLocked();
        m_videoFormat = *header;
        // A negative height marks a top-down DIB; the sign is dropped because AddFrame stores its
        // rows bottom-up whatever the caller's header says.
        m_videoFormat.height = std::abs(header->height);
        m_videoFormat.sizeImage =
            DibRowBytes(m_videoFormat.width, 24) * static_cast<std::uint32_t>(m_videoFormat.height);
    }
    if (soundFormat) {
        // Sound goes first so that it becomes stream 0 and video stream 1. A later failure in this
        // method sets m_error, so WriteAudio gets past its two checks only once the header is
        // written.
        if (!CreateAudioStreamLocked(*soundFormat)) return FailLocked();
        m_hasSound = true;
    }
    if (!CreateEncoderLocked(rate, scale)) return FailLocked();
    if (avformat_write_header(m_file, nullptr) < 0) return FailLocked();
    m_headerWritten = true;
    return true;
}

// Accepts 8-bit or 16-bit PCM whose blockAlign matches: 16-bit stereo needs 2 * 16 / 8 = 4.
// avgBytesPerSec is not looked at; the bit rate is computed, so 8000 Hz with 2-byte samples gives
// 8000 * 2 * 8 = 128000.
bool CAviWriter::CreateAudioStreamLocked(const WaveFormat& format) {
    if (format.formatTag != WAVE_FORMAT_PCM || format.channels == 0 || format.samplesPerSec == 0 ||
        (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
        format.blockAlign != format.channels * format.bitsPerSample / 8)
        return false;
    m_soundFormat = format;
    m_soundStream = avformat_new_stream(m_file, nullptr);
    if (!m_soundStream) return false;
    AVCodecParameters* par = m_soundStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = format.bitsPerSample == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
    par->sample_rate = static_cast<int>(format.samplesPerSec);
    av_channel_layout_default(&par->ch_layout, format.channels);
    par->bits_per_coded_sample = format.bitsPerSample;
    par->block_align = format.blockAlign;
    par->bit_rate = static_cast<std::int64_t>(format.samplesPerSec) * format.blockAlign * 8;
    m_soundStream->time_base = AVRational{1, static_cast<int>(format.samplesPerSec)};
    return true;
}

// A failure midway cleans up nothing: what was created stays in the members until ReleaseLocked
// frees it.
bool CAviWriter::CreateEncoderLocked(std::uint32_t rate, std::uint32_t scale) {
    const AviCompressOptions options = GetAviCompressOptions();
    const AviCompressor* compressor = FindAviCompressor(options.compressor);
    const int width = m_videoFormat.width;
    const int height = m_videoFormat.height;
    if (!compressor || rate == 0 || scale == 0 || rate > 0x7FFFFFFF || scale > 0x7FFFFFFF || width <= 0 || height <= 0)
        return false;
    const AVCodec* codec = avcodec_find_encoder_by_name(compressor->encoder);
    if (!codec) return false;
    m_encoder = avcodec_alloc_context3(codec);
    if (!m_encoder) return false;
    m_encoder->width = width;
    m_encoder->height = height;
    // The time base is the length of one frame, so the frame number can serve as timestamp: 25 / 1
    // frames per second gives 1/25 s, and frame 50 stands at 2 s.
    m_encoder->time_base = AVRational{static_cast<int>(scale), static_cast<int>(rate)};
    m_encoder->framerate = AVRational{static_cast<int>(rate), static_cast<int>(scale)};
    m_encoder->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_BGR24;
    m_encoder->codec_tag = compressor->streamTag;
    if (options.keyFrameEvery > 0) {
        // Microsoft Video 1 places a key frame once more than keyint_min frames passed since
        // the last one; the others take key frames from gop_size.
        m_encoder->gop_size = static_cast<int>(std::min<std::uint32_t>(options.keyFrameEvery, 600));
        m_encoder->keyint_min = m_encoder->gop_size - 1;
    }
    if (options.bytesPerSecond > 0) m_encoder->bit_rate = static_cast<std::int64_t>(options.bytesPerSecond) * 8;
    if (UsesQuantiser(compressor->encoder)) {
        m_encoder->flags |= AV_CODEC_FLAG_QSCALE;
        // global_quality is in lambda units, FF_QP2LAMBDA (118) per quantiser step: quality 5000
        // gives quantiser 16 and 1888.
        m_encoder->global_quality = FF_QP2LAMBDA * QualityToQuantiser(options.quality);
    }
    if (m_file->oformat->flags & AVFMT_GLOBALHEADER) m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The settings above must be in place before the encoder opens; the stream parameters are
    // copied afterwards, when the encoder has filled in its extradata.
    if (avcodec_open2(m_encoder, codec, nullptr) < 0) return false;

    m_videoStream = avformat_new_stream(m_file, nullptr);
    if (!m_videoStream || avcodec_parameters_from_context(m_videoStream->codecpar, m_encoder) < 0) return false;
    m_videoStream->time_base = m_encoder->time_base;
    m_videoStream->avg_frame_rate = m_encoder->framerate;

    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) return false;
    m_frame->format = m_encoder->pix_fmt;
    m_frame->width = width;
    m_frame->height = height;
    if (av_frame_get_buffer(m_frame, 0) < 0) return false;
    m_scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, m_encoder->pix_fmt, SWS_POINT, nullptr,
                              nullptr, nullptr);
    if (!m_scaler) return false;
    m_dibBits.assign(static_cast<std::size_t>(m_videoFormat.sizeImage), 0);
    return true;
}

// An unusable picture returns false without setting the error flag or using up a frame number, so
// the caller may go on with the next one; a call before CreateVideoStream does set the flag.
bool CAviWriter::AddFrame(const FrameImage& image) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_error) return false;
    if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
    if (!m_headerWritten || !m_encoder) return FailLocked();

    // The frame in its stored form, 24-bit rows bottom-up; the encoder reads it through a
    // negative stride, which walks the stored rows from the top of the picture down.
    ImageToDibBits24(image, m_videoFormat.width, m_videoFormat.height, m_dibBits.data());
    const int rowBytes = static_cast<int>(DibRowBytes(m_videoFormat.width, 24));
    const std::uint8_t* topRow = m_dibBits.data() + static_cast<std::size_t>(m_videoFormat.height - 1) * rowBytes;
    const std::uint8_t* src[4] = {topRow, nullptr, nullptr, nullptr};
    const int srcStride[4] = {-rowBytes, 0, 0, 0};
    // The encoder may still hold a reference to the previous picture's buffer; this gives m_frame
    // a buffer of its own before sws_scale overwrites it.
    if (av_frame_make_writable(m_frame) < 0) return FailLocked();
    sws_scale(m_scaler, src, srcStride, 0, m_videoFormat.height, m_frame->data, m_frame->linesize);
    m_frame->pts = m_frameCount;
    m_frame->pict_type = GetAviCompressOptions().keyFrameEvery == 1 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(m_encoder, m_frame) < 0 || !WritePacketsLocked(false)) return FailLocked();
    ++m_frameCount;
    return true;
}

// Sending a null frame starts draining, after which the encoder takes no more pictures. EAGAIN
// means it wants another picture before it yields a packet, EOF that it is drained; both end the
// loop as success.
bool CAviWriter::WritePacketsLocked(bool flush) {
    if (flush && avcodec_send_frame(m_encoder, nullptr) < 0) return false;
    while (true) {
        int rc = avcodec_receive_packet(m_encoder, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        m_packet->stream_index = m_videoStream->index;
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_videoStream->time_base);
        rc = av_write_frame(m_file, m_packet);
        // av_write_frame leaves the packet with the caller, so it is released before the result is
        // tested, on failure too.
        av_packet_unref(m_packet);
        if (rc < 0) return false;
    }
}

bool CAviWriter::WriteAudio(const void* data, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_hasSound) return true;
    if (m_error) return false;
    // Bytes beyond the last whole sample are dropped: with blockAlign 2, 8193 bytes give 4096
    // samples. Zero samples succeed before data is tested, so an empty call may pass null.
    const std::size_t samples = bytes / m_soundFormat.blockAlign;
    if (samples == 0) return true;
    const std::size_t size = samples * m_soundFormat.blockAlign;
    if (!data || size > 0x7FFFFFFF) return FailLocked();
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return FailLocked();
    }
    std::memcpy(packet->data, data, size);
    packet->stream_index = m_soundStream->index;
    packet->pts = packet->dts = m_soundPosition;
    packet->duration = static_cast<std::int64_t>(samples);
    packet->flags |= AV_PKT_FLAG_KEY;
    // Writing the header may have changed the stream's time base, so the sample count is converted
    // instead of being used as it is.
    av_packet_rescale_ts(packet, AVRational{1, static_cast<int>(m_soundFormat.samplesPerSec)},
                         m_soundStream->time_base);
    const int rc = av_write_frame(m_file, packet);
    av_packet_free(&packet);
    if (rc < 0) return FailLocked();
    m_soundPosition += static_cast<std::int64_t>(samples);
    return true;
}

bool CAviWriter::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file != nullptr;
}

// Completes the file and closes its I/O handle, but ReleaseLocked must follow to free the rest.
// After an error the drain and the trailer are still tried, though the result stays false. With no
// file the result is !m_error, so Close after a failed Open reports false.
bool CAviWriter::FinishLocked() {
    if (!m_file) return !m_error;
    bool ok = m_headerWritten && !m_error;
    if (m_headerWritten) {
        if (m_encoder && !WritePacketsLocked(true)) ok = false;
        if (av_write_trailer(m_file) < 0) ok = false;
    }
    if (m_file->pb && avio_closep(&m_file->pb) < 0) ok = false;
    return ok;
}

void CAviWriter::ReleaseLocked() {
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_encoder);
    if (m_file) {
        if (m_file->pb) avio_closep(&m_file->pb);
        avformat_free_context(m_file);
    }
    m_file = nullptr;
    m_videoStream = nullptr;
    m_soundStream = nullptr;
    m_headerWritten = false;
    m_hasSound = false;
}

bool CAviWriter::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Taken before m_error is cleared, because the result depends on it. A second Close finds no
    // file and returns true.
    const bool ok = FinishLocked();
    ReleaseLocked();
    m_soundPosition = 0;
    m_frameCount = 0;
    m_error = false;
    return ok;
}

bool CAviWriter::HasError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_error;
}

std::int32_t CAviWriter::FrameCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frameCount;
}

std::int64_t CAviWriter::SoundPosition() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_soundPosition;
}
