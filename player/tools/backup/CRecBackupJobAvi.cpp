// The AVI export of CRecBackupJob: the job thread reads the range and splits its video into
// frames, the render thread decodes, doubles, draws the date and writes every picture, the
// audio thread writes the sound. The queues are drained before the threads stop, so every
// valid sound block of the range is written once and every decoded picture is one frame: the
// file does not depend on timing or load.
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <thread>

#include "CRecBackupJob.h"
#include "JobThread.h"
#include "engine/CAudioFrameQueue.h"
#include "engine/CFrameSplitter.h"
#include "engine/CVideoDecoderThread.h"
#include "engine/CVideoDisplay.h"
#include "engine/CVideoFrameQueue.h"
#include "engine/DoubleFieldLines.h"
#include "settings/LanguageTable.h"

namespace fs = std::filesystem;

namespace {

// The player's queue sizes: video (reserve, descriptors, buffer), sound likewise.
// Said after a failed export: nothing is left under the name chosen.
constexpr unsigned kNothingKept = 425;
// The refusal of a range that gave no picture.
constexpr unsigned kNoPictureToExport = 445;
constexpr std::int32_t kVideoReserve = 0x40000, kVideoSlots = 100, kVideoBuffer = 0xC0000;
constexpr std::int32_t kAudioReserve = 0x4000, kAudioSlots = 20, kAudioBuffer = 0xA0000;
// Sound blocks the job thread lets wait in the audio queue (a commit with more would block).
constexpr std::int32_t kAudioEntriesBeforeCommit = 2;
// Blocks looked at for the range's picture standard and rate.
constexpr std::int64_t kFormatProbeBlocks = 4096;
constexpr auto kIdleSleep = std::chrono::milliseconds(2);

const VolHeader& TableHeader(std::int32_t videoMode) { return VOL_HEADER_TABLE[static_cast<std::size_t>(videoMode)]; }

}  // namespace

void CRecBackupJob::GetPictureSize(int& width, int& fieldHeight) {
    width = m_decodedWidth.load();
    fieldHeight = m_fieldHeight.load();
}

void CRecBackupJob::GetOutputSize(int& width, int& height) {
    width = m_outputWidth.load();
    height = m_outputHeight.load();
}

void CRecBackupJob::FailExport(const std::string& what) {
    {
        std::lock_guard lock(m_exportErrorLock);
        if (m_exportError.empty()) m_exportError = what;
    }
    m_exportState.store(0);
}

void CRecBackupJob::OnFrameRendered(const QImage& frame) {
    if (!m_aviWriter.IsOpen()) return;
    const FrameImage image{frame.constBits(), frame.width(), frame.height(), static_cast<int>(frame.bytesPerLine()), 4};
    if (m_aviWriter.AddFrame(image))
        m_decodedPictures.fetch_add(1);
    else
        FailExport("cannot write a picture into " + m_exportPath);
}

void CRecBackupJob::ChooseFormat(const JobSpec& spec, std::int32_t& videoMode, std::uint32_t& rate,
                                 std::uint32_t& scale) {
    videoMode = m_owner ? m_owner->PlayerVideoMode() : VIDEO_MODE_PAL_FIELD;
    double fps = m_owner ? m_owner->PlayerStreamFps() : 25.0;
    // The first block of the range that names a rate decides both.
    Walk probe(m_info, spec.sel);
    if (BeginWalk(probe)) {
        while (probe.read < kFormatProbeBlocks && NextBlock(probe)) {
            if (!IsValidRecBlock(probe.buffer)) continue;
            const std::uint32_t code = probe.buffer.Mode();
            if (IsNtscRateCode(code) || IsPalRateCode(code)) {
                videoMode = IsNtscRateCode(code) ? VIDEO_MODE_NTSC_FIELD : VIDEO_MODE_PAL_FIELD;
                fps = RateCodeToFps(code, videoMode);
                break;
            }
        }
    }
    // Rates are whole tenths (13.8, 1.8): kept exact as tenths, so that picture and sound
    // keep together.
    const long tenths = std::lround(fps * 10.0);
    if (tenths <= 0) {
        rate = videoMode == VIDEO_MODE_NTSC_FIELD ? 30 : 25;
        scale = 1;
        return;
    }
    const long divisor = std::gcd(tenths, 10L);
    rate = static_cast<std::uint32_t>(tenths / divisor);
    scale = static_cast<std::uint32_t>(10 / divisor);
}

void CRecBackupJob::RenderPicture() {
    const int width = m_decodedWidth.load(), fieldHeight = m_fieldHeight.load();
    m_display->DoubleDecodedField(width, fieldHeight, CVideoDecoderThread::kLumaOffset);
    if (!m_display->RenderOffscreenFrame()) FailExport("a picture could not be converted");
}

bool CRecBackupJob::DecodeOne(const std::uint8_t* data, int length, std::int32_t timeStamp, bool& headerSeen,
                              bool& keySeen) {
    const int width = m_decodedWidth.load(), fieldHeight = m_fieldHeight.load();
    const bool fits = width > 0 && m_display->Holds(width, fieldHeight);
    XvidDecodeStats stats;
    const int used =
        m_decoder.Decode(data, length, fits ? m_display->DecodeBuffer() : nullptr, m_display->DecodeStride(), &stats);
    if (used < 0 || (length >= 0 && used > length)) {
        keySeen = false;
        return false;
    }
    if (stats.type == XVID_OUTPUT_VOL) {
        if (stats.width != width || stats.height != fieldHeight) {
            m_decodedWidth.store(stats.width);
            m_fieldHeight.store(stats.height);
            if (stats.width <= 0 || stats.height <= 0 || stats.width > DISPLAY_MAX_WIDTH ||
                stats.height > DISPLAY_MAX_FIELD_HEIGHT || !m_display->CreateOffscreenSurfaces()) {
                // No picture of this size can be held: nothing is decoded until the next header.
                m_decodedWidth.store(0);
                m_fieldHeight.store(0);
                headerSeen = false;
                return false;
            }
        }
        // From the first header on, every rendered picture goes into the file.
        m_exporting.store(true);
        headerSeen = true;
        keySeen = false;
        return false;
    }
    if (stats.type != XVID_OUTPUT_I && stats.type != XVID_OUTPUT_P) return false;
    if (!fits) return false;
    if (timeStamp != 0) m_overlayTime.store(timeStamp);
    RenderPicture();
    return true;
}

void CRecBackupJob::DecodeAndRender() {
    bool headerSeen = false, keySeen = false;
    // Frames are taken in queue order from the first (the leading header) on, so which frames
    // are decoded depends on the stream alone.
    for (;;) {
        FrameDesc* frame = m_videoQueue->PeekReadable();
        if (!frame) {
            if (!m_decodeRun.load()) break;
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        bool decode = false;
        switch (frame->type) {
        case FRAME_VOL: decode = true; break;
        case FRAME_IVOP:
            if (headerSeen) {
                keySeen = true;
                decode = true;
            }
            break;
        case FRAME_PVOP: decode = headerSeen && keySeen; break;
        default: break;
        }
        if (decode) DecodeOne(frame->data, frame->length, frame->timeStamp, headerSeen, keySeen);
        m_videoQueue->ReleaseRead();
    }
    // A picture the decoder still holds back.
    if (headerSeen) DecodeOne(nullptr, -1, 0, headerSeen, keySeen);
}

void CRecBackupJob::WriteAudioFrames() {
    std::vector<std::uint8_t> buffer(16384);
    FrameDesc frame;
    frame.data = buffer.data();
    for (;;) {
        if (!m_audioQueue->ReadCopy(frame, buffer.size())) {
            if (!m_decodeRun.load()) break;
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        if (frame.type != FRAME_AUDIO_PCM || frame.length <= 0 || !m_aviWriter.IsOpen()) continue;
        if (!m_aviWriter.WriteAudio(frame.data, static_cast<std::size_t>(frame.length)))
            FailExport("cannot write the sound into " + m_exportPath);
    }
}

BackupResult CRecBackupJob::ExportAvi(const JobSpec& spec) {
    BackupResult result;
    result.path = spec.path;
    // The file is written under a name of its own and takes its final name only once it is
    // complete (or stopped, which keeps what was written): a failed export leaves nothing under
    // the name the user is told.
    const std::string partial = spec.path + ".part";
    const auto fail = [&](const std::string& what) {
        std::error_code ec;
        fs::remove(partial, ec);
        return FailedBackup(
            result, what + "\n" + LoadLangString(kNothingKept).arg(QString::fromStdString(spec.path)).toStdString());
    };
    {
        std::lock_guard lock(m_exportErrorLock);
        m_exportError.clear();
    }
    m_decodedPictures.store(0);
    m_overlayTime.store(0);

    std::int32_t videoMode = VIDEO_MODE_PAL_FIELD;
    std::uint32_t rate = 25, scale = 1;
    ChooseFormat(spec, videoMode, rate, scale);
    if (videoMode != VIDEO_MODE_NTSC_FIELD && videoMode != VIDEO_MODE_PAL_FIELD)
        return fail("the picture standard of the recording is not known");

    // The previous export's objects go; no render thread runs now.
    m_display.reset();
    m_videoQueue = std::make_unique<CVideoFrameQueue>();
    m_audioQueue = std::make_unique<CAudioFrameQueue>();
    if (!m_videoQueue->Create(kVideoReserve, kVideoSlots, kVideoBuffer, true) ||
        !m_audioQueue->Create(kAudioReserve, kAudioSlots, kAudioBuffer, true))
        return fail("not enough memory for the export");
    m_decodedWidth.store(0);
    m_fieldHeight.store(0);
    m_exporting.store(false);
    m_display = std::make_unique<CVideoDisplay>(this);
    if (!m_display->OpenOffscreen()) return fail("not enough memory for the export's pictures");
    if (!m_decoder.Create()) return fail("the MPEG-4 decoder cannot be made");

    m_outputWidth.store(720);
    m_outputHeight.store(videoMode == VIDEO_MODE_NTSC_FIELD ? 480 : 576);
    m_aviWriter.Close();
    m_exportPath = spec.path;
    if (!m_aviWriter.Open(partial, m_outputWidth.load(), m_outputHeight.load())) {
        m_decoder.Destroy();
        return fail("cannot create " + partial);
    }
    const WaveFormat sound{};  // PCM, 1 channel, 8000 samples a second, 16 bits
    if (!m_aviWriter.CreateVideoStream(rate, scale, nullptr, &sound)) {
        m_aviWriter.Close();
        m_decoder.Destroy();
        return fail("cannot start the streams of " + spec.path + " with the chosen compressor");
    }

    CFrameSplitter splitter(*m_videoQueue, FrameEndCodes::StreamHeadersAndPictures());
    FrameDesc* audio = m_audioQueue->Reset();
    if (!splitter.Begin(TableHeader(videoMode)) || !audio) {
        m_aviWriter.Close();
        m_decoder.Destroy();
        return fail("the export's queues cannot start");
    }
    m_decodeRun.store(true);
    m_renderThread = std::make_unique<CJobThread>([this] { DecodeAndRender(); });
    m_audioThread = std::make_unique<CJobThread>([this] { WriteAudioFrames(); });
    m_renderThread->Start();
    m_audioThread->Start();

    Walk walk(m_info, spec.sel);
    const bool opened = BeginWalk(walk);
    std::int32_t readerMode = videoMode;
    bool aborted = false;
    while (opened && !aborted && NextBlock(walk)) {
        const RecBlock& block = walk.buffer;
        ReportProgress(walk);
        if (walk.steppedOver) {
            // A block the card could not give was stepped over: the frame it cut through is
            // dropped and the stream waits for the next key frame, as the player's reader does.
            walk.steppedOver = false;
            splitter.Resync();
        }
        if (IsBlankRecBlock(block)) {
            // The recorder wrote nothing from here on (a blank block is known by its magic and
            // type; its check never holds): the recording, and with it the export, ends here.
            walk.atEnd = true;
            break;
        }
        if (!IsValidRecBlock(block)) {
            splitter.Resync();
            continue;
        }
        const std::uint32_t mode = block.Mode();
        if (mode == REC_MODE_EVENT) {
            m_videoQueue->RequireKeyFrame();
        } else if ((IsNtscRateCode(mode) && readerMode != VIDEO_MODE_NTSC_FIELD) ||
                   (IsPalRateCode(mode) && readerMode != VIDEO_MODE_PAL_FIELD)) {
            // The stream changed standard: its header goes in; the file keeps its frame size.
            readerMode = IsNtscRateCode(mode) ? VIDEO_MODE_NTSC_FIELD : VIDEO_MODE_PAL_FIELD;
            m_videoQueue->RequireKeyFrame();
            splitter.AppendHeader(TableHeader(readerMode));
        }
        switch (block.Type()) {
        case REC_BLOCK_VIDEO:
            aborted = splitter.AppendPayload(block.Payload(), block.Time()) == CFrameSplitter::Result::Aborted;
            break;
        case REC_BLOCK_AUDIO: {
            // Committed only with room behind it, so the commit never waits and never drops.
            while (m_audioQueue->FrameCount() > kAudioEntriesBeforeCommit) std::this_thread::sleep_for(kIdleSleep);
            audio->type = FRAME_AUDIO_PCM;
            audio->length = static_cast<std::int32_t>(REC_PAYLOAD_SIZE);
            std::memcpy(audio->data, block.Payload().data(), REC_PAYLOAD_SIZE);
            audio->timeStamp = block.Time();
            audio = m_audioQueue->CommitWrite();
            aborted = audio == nullptr;
            break;
        }
        default:
            // GPS lines are not exported. A valid block of a type without meaning holds no
            // picture and is passed over: ending the walk there would leave the rest of the
            // range out of a file that is reported as finished.
            if (block.Type() != REC_BLOCK_TEXT) splitter.Resync();
            break;
        }
    }
    // A header behind the last bytes completes the last frame, so the render thread gets it.
    if (!aborted && splitter.AppendHeader(TableHeader(readerMode)) == CFrameSplitter::Result::Ok) splitter.Scan(0);

    // Both threads empty their queues before they end.
    m_decodeRun.store(false);
    m_renderThread->Stop();
    m_audioThread->Stop();
    m_renderThread.reset();
    m_audioThread.reset();
    m_exporting.store(false);
    const bool closed = m_aviWriter.Close();
    m_decoder.Destroy();

    result.blocksRead = walk.read;
    result.gaps = walk.gaps;
    result.unreadable = walk.unreadable;
    std::string exportError;
    {
        std::lock_guard lock(m_exportErrorLock);
        exportError = m_exportError;
    }
    if (!walk.error.empty()) return fail(walk.error);
    if (!exportError.empty()) return fail(exportError);
    if (aborted) return fail("the export's queues stopped");
    if (!closed) return fail("cannot complete " + spec.path);
    // A file of sound and no picture is no video: a range walked to its end without a picture the
    // decoder could show is refused. A stopped export keeps what it wrote, as every stop does.
    if (walk.atEnd && m_decodedPictures.load() == 0) return fail(LoadLangString(kNoPictureToExport).toStdString());
    if (walk.atEnd) ReportProgress(walk, walk.read + walk.missing);
    std::error_code ec;
    fs::rename(partial, spec.path, ec);
    if (ec) return fail("cannot name the finished file " + spec.path + ": " + ec.message());
    result.outcome = walk.atEnd ? BackupOutcome::Finished : BackupOutcome::Stopped;
    return result;
}
