#include "CVideoDecoderThread.h"

#include <chrono>
#include <span>

#include "CVideoDisplay.h"
#include "rec/Mpeg4Headers.h"

namespace {

// How long after the start the black still picture waits for the first header.
constexpr int kBlackPictureDelayMs = 250;

enum class DecodeState {
    NeedHeader,  // nothing is decoded before a VOL header
    NeedKey,     // a header was decoded; P pictures wait for the next I picture
    Decoding,
};

bool HoldsVolStartCode(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = FindStartCode(bytes, 0); at < bytes.size(); at = FindStartCode(bytes, at + 3))
        if (at + 3 < bytes.size() && bytes[at + 3] >= MPEG4_VOL_FIRST && bytes[at + 3] <= MPEG4_VOL_LAST) return true;
    return false;
}

std::span<const std::uint8_t> BytesOf(const DecoderFrame& frame) {
    if (!frame.data || frame.length <= 0) return {};
    return {frame.data, static_cast<std::size_t>(frame.length)};
}

}  // namespace

CVideoDecoderThread::CVideoDecoderThread(IVideoDecoderHost* engine) : m_pEngine(engine) { XvidEnsureInitialised(); }

CVideoDecoderThread::~CVideoDecoderThread() { Stop(); }

bool CVideoDecoderThread::Start() {
    Stop();
    if (!m_hDecoder.Create()) return false;
    m_pEngine->PacerResetWake();
    return CWorkerThread::Start();
}

void CVideoDecoderThread::Stop() {
    m_pEngine->PacerSetWake();
    CWorkerThread::Stop();
    m_hDecoder.Destroy();
}

std::int32_t CVideoDecoderThread::GovTimeCodeToSeconds(const DecoderFrame& gov) {
    const auto bytes = BytesOf(gov);
    if (bytes.size() < 7) return -1;
    const unsigned b4 = bytes[4], b5 = bytes[5], b6 = bytes[6];
    const int hours = static_cast<int>(b4 >> 3);
    const int minutes = static_cast<int>(((b4 & 7u) << 3) | (b5 >> 5));
    // The marker bit (b5 & 0x10) between minutes and seconds is skipped.
    const int seconds = static_cast<int>(((b5 & 15u) << 2) | (b6 >> 6));
    return hours * 3600 + minutes * 60 + seconds;
}

bool CVideoDecoderThread::AnnouncesOnlyHoldableSizes(const DecoderFrame& frame) {
    const auto bytes = BytesOf(frame);
    for (std::size_t at = FindStartCode(bytes, 0); at < bytes.size(); at = FindStartCode(bytes, at + 3)) {
        if (at + 3 >= bytes.size() || bytes[at + 3] < MPEG4_VOL_FIRST || bytes[at + 3] > MPEG4_VOL_LAST) continue;
        const auto vol = ParseVolFields(bytes.subspan(at));
        if (!vol || vol->width <= 0 || vol->height <= 0 || vol->width > DISPLAY_MAX_WIDTH ||
            vol->height > DISPLAY_MAX_FIELD_HEIGHT)
            return false;
    }
    return true;
}

std::uint32_t CVideoDecoderThread::Run() {
    DecodeState state = DecodeState::NeedHeader;
    int pCount = 0;
    IDecoderFrameSource* queue = m_pEngine->GetVideoQueue();
    CVideoDisplay& display = m_pEngine->GetDisplay();

    auto renderFailed = [&] {
        state = DecodeState::NeedHeader;
        if (queue) queue->Flush();
        m_pEngine->PacerRestart();
    };
    auto post = [&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        m_pEngine->PostToMainWindow(message, wParam, lParam);
    };
    // The decoded field picture doubled into the frame and rendered.
    auto show = [&](int width, int fieldHeight) { display.DoubleDecodedField(width, fieldHeight, kLumaOffset); };

    const auto blackPictureDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBlackPictureDelayMs);
    while (IsRunning()) {
        // 1. Take a frame (and the flush count before it: a flush from here on is a seek that
        // the frame comes from before).
        const std::uint32_t flushes = queue ? queue->FlushCount() : 0;
        DecoderFrame frame;
        bool have = false, queued = false;
        if (state != DecodeState::NeedHeader) {
            have = queued = queue && queue->PeekReadable(frame);
        } else {
            have = queue && queue->GetHeaderCopy(frame);
            DecoderFrame dropped;
            if (queue && queue->PeekReadable(dropped)) queue->ReleaseRead();
        }
        // 2. No frame: show the last picture again with current on-screen text, and wait for
        // the next frame (at most 10 ms). Until the first header has been decoded the still
        // picture is black; it is shown only when the header is slow to come, so that the
        // start of a recording does not wait for a black picture to be drawn.
        if (!have) {
            int width = 0, fieldHeight = 0;
            m_pEngine->GetPictureSize(width, fieldHeight);
            if ((width > 0 && fieldHeight > 0) || std::chrono::steady_clock::now() >= blackPictureDue)
                if (!display.RenderFrame()) renderFailed();
            if (!queue || !queue->WaitReadable(10)) SleepWhileRunning(10);
            m_pEngine->PacerRestart();
            continue;
        }
        auto release = [&] {
            if (queued) queue->ReleaseRead();
        };
        // 3. Choose by type.
        bool decode = false;
        switch (frame.type) {
        case FRAME_VOL:
            if (state == DecodeState::Decoding) state = DecodeState::NeedKey;
            decode = true;
            break;
        case FRAME_IVOP:
            if (state != DecodeState::NeedHeader) {
                state = DecodeState::Decoding;
                decode = true;
            }
            break;
        case FRAME_PVOP: decode = state == DecodeState::Decoding; break;
        case FRAME_GOV:
            if (const std::int32_t seconds = GovTimeCodeToSeconds(frame); seconds >= 0)
                post(WM_DECODER_FRAME_TIME, static_cast<std::uintptr_t>(seconds), 0);
            break;
        case FRAME_USER_DATA: post(WM_DECODER_USER_DATA, 0, 0); break;
        default: break;
        }
        if (!decode) {
            release();
            continue;
        }
        // A header announcing a picture the display cannot hold never reaches the decoder:
        // decoding of that size stops until another header comes.
        if (!AnnouncesOnlyHoldableSizes(frame)) {
            if (frame.type == FRAME_VOL)
                state = DecodeState::NeedHeader;
            else if (state == DecodeState::Decoding)
                state = DecodeState::NeedKey;
            release();
            if (!queued) SleepWhileRunning(10);
            continue;
        }

        // 4. Decode, into the display's buffer only when it holds the current picture size.
        int width = 0, fieldHeight = 0;
        m_pEngine->GetPictureSize(width, fieldHeight);
        const bool fits = display.Holds(width, fieldHeight);
        if (frame.timeStamp != 0)
            post(WM_DECODER_FRAME_TIME, static_cast<std::uintptr_t>(frame.timeStamp),
                 static_cast<std::intptr_t>(frame.type));
        XvidDecodeStats stats;
        const int used = m_hDecoder.Decode(frame.data, frame.length, fits ? display.DecodeBuffer() : nullptr,
                                           display.DecodeStride(), &stats);
        post(WM_DECODER_FRAME_TIME, static_cast<std::uintptr_t>(frame.timeStamp),
             static_cast<std::intptr_t>(frame.type));

        // 5. Failed decode: wait for the next I picture.
        if (used < 0 || used > frame.length) {
            if (state == DecodeState::Decoding) state = DecodeState::NeedKey;
            // A damaged header may have left the decoder with a size it has no buffers for:
            // start again with a fresh decoder and the saved header.
            if (HoldsVolStartCode(BytesOf(frame))) {
                m_hDecoder.Create();
                state = DecodeState::NeedHeader;
            }
            release();
            continue;
        }
        release();

        // 6. Act on what was decoded.
        if (stats.type == XVID_OUTPUT_VOL) {
            if (stats.width != width || stats.height != fieldHeight) {
                m_pEngine->SetPictureSize(stats.width, stats.height);
                if (!display.CreateSurfaces()) {
                    // Not held: no picture of this size is decoded; the next header tries again.
                    m_pEngine->SetPictureSize(0, 0);
                    state = DecodeState::NeedHeader;
                    SleepWhileRunning(10);
                    continue;
                }
            }
            post(WM_DECODER_PICTURE_SIZE, static_cast<std::uintptr_t>(stats.width),
                 static_cast<std::intptr_t>(2 * stats.height));
            state = DecodeState::NeedKey;
            continue;
        }
        if (stats.type == XVID_OUTPUT_I) {
            post(WM_DECODER_PI_RATIO, static_cast<std::uintptr_t>(pCount), 0);
            pCount = 0;
        } else if (stats.type == XVID_OUTPUT_P) {
            ++pCount;
        } else {
            SleepWhileRunning(10);
            continue;
        }
        if (!fits) continue;
        // A picture from before a seek is not shown, nor waited for: the first picture shown
        // after a seek is from the new place.
        if (queued && queue->FlushCount() != flushes) continue;
        // 7. Show the picture and hold it until it is due.
        show(width, fieldHeight);
        m_pEngine->CountDecodedFrame();
        if (!display.RenderFrame()) renderFailed();
        m_pEngine->PacerWaitNextFrame();
    }

    // A picture xvidcore still holds back is shown once more.
    int width = 0, fieldHeight = 0;
    m_pEngine->GetPictureSize(width, fieldHeight);
    if (display.Holds(width, fieldHeight) &&
        m_hDecoder.DecodeHeldBack(display.DecodeBuffer(), display.DecodeStride()) >= 0) {
        show(width, fieldHeight);
        display.RenderFrame();
    }
    return 0;
}
