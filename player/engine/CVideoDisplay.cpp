/*
 * Turns each decoded YV12 field picture into an RGB frame with on-screen text and passes it to the
 * video pane, a snapshot or the export sink. Surfaces must be created before anything is drawn;
 * then DoubleDecodedField fills the hidden one of two doubled buffers and flips to it, and a
 * render converts the shown one, paints the text and hands the result on. m_lock guards the
 * surfaces and the flip, while m_presentLock guards only the finished picture waiting for the
 * pane. Where both are held, m_lock is taken first. A change of picture size needs CreateSurfaces
 * before the new size can be rendered.
 */
#include "CVideoDisplay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "CXvidDecoder.h"
#include "DoubleFieldLines.h"

namespace {

// Chroma of black in YV12.
constexpr std::uint8_t kBlackChroma = 128;
// Largest pane the display draws into.
constexpr int kMaxPaneSide = 8192;
// Black with the top byte full, the form in which Format_RGB32 pixels are stored.
constexpr std::uint32_t kOpaque = 0xFF000000u;

// Rounds up to a multiple of `to`: 700 to 16 gives 704, and 720 stays 720.
int Align(int value, int to) { return (value + to - 1) / to * to; }

// Gives the buffer `size` zero bytes in fresh memory without throwing; false when the memory
// is not there.
template <typename Buffer>
bool TryMakeZeroed(Buffer& v, std::size_t size) {
    // The old block is let go before the new one is asked for, so that a size change need not hold
    // both at once.
    v.clear();
    v.shrink_to_fit();
    try {
        v.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        // A failed resize leaves the buffer empty, which ConvertInto takes as having no picture.
        v.clear();
        v.shrink_to_fit();
        return false;
    }
}

// The luma of a zeroed buffer is black already.
template <typename Buffer>
void FillBlackChroma(Buffer& buffer, std::size_t lumaBytes) {
    // Runs to the very end of the buffer, so both chroma planes and the spare room behind them get
    // the value.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(lumaBytes), buffer.end(), kBlackChroma);
}

// Built once, on first use. The size is in pixels of the picture, so the text does not grow or
// shrink with the screen's resolution setting.
const QFont& OsdFont() {
    static const QFont font = [] {
        // The recorder's texts are set in Arial; Liberation Sans has the same metrics.
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(20);
        return f;
    }();
    return font;
}

}  // namespace

// Throws as a standard allocator must when memory runs out; TryMakeZeroed turns that into a plain
// false.
template <typename T>
T* CVideoDisplay::ZeroPageAllocator<T>::allocate(std::size_t n) {
    // calloc hands out fresh pages without writing them: they read as zero.
    if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
}

// m_metrics is built from m_font, and members are initialised in the order of their declaration,
// so m_font has to be declared first.
CVideoDisplay::CVideoDisplay(IDisplayHost* host) : m_pHost(host), m_font(OsdFont()), m_metrics(m_font) {
    XvidEnsureInitialised();
}

CVideoDisplay::~CVideoDisplay() { ReleaseSurfaces(); }

// The surface height counts doubled lines: a surface of 720 x 576 holds a field picture of 720 x
// 288. Sizes of zero are never held, even while the default surface exists.
bool CVideoDisplay::Holds(int width, int fieldHeight) const {
    return width > 0 && fieldHeight > 0 && width == m_nSurfaceWidth && 2 * fieldHeight == m_nSurfaceHeight;
}

// Releasing first also drops a picture still waiting for the pane, which CreateSurfaces alone
// would leave in place.
bool CVideoDisplay::Open() {
    ReleaseSurfaces();
    return CreateSurfaces();
}

// m_pSink stays null when the host is not an IFrameSink; RenderOffscreenFrame then composes but
// hands nothing over.
bool CVideoDisplay::OpenOffscreen() {
    ReleaseSurfaces();
    m_pSink = dynamic_cast<IFrameSink*>(m_pHost);
    return CreateOffscreenSurfaces();
}

// The host is asked before the lock is taken. The decoder thread calls this after it has set a new
// picture size on the host; on false no surface is left, the old ones included.
bool CVideoDisplay::CreateSurfaces() {
    int width = 0, fieldHeight = 0;
    m_pHost->GetPictureSize(width, fieldHeight);
    std::lock_guard<std::mutex> guard(m_lock);
    return AllocateFrame(width, fieldHeight);
}

bool CVideoDisplay::CreateOffscreenSurfaces() { return CreateSurfaces(); }

// Both callers hold m_lock. A null m_compose is the mark by which the render methods know there is
// nothing to draw.
void CVideoDisplay::FreeFrame() {
    m_compose = QImage();
    m_snapshot = QImage();
    m_decodeBuffer.clear();
    m_decodeBuffer.shrink_to_fit();
    for (auto& frame : m_doubled) {
        frame.clear();
        frame.shrink_to_fit();
    }
    m_shown = 0;
    m_composedForPane = false;
    m_nSurfaceWidth = m_nSurfaceHeight = 0;
    m_nDecodeStride = m_nDoubledStride = 0;
}

// The caller holds m_lock. Either all buffers exist afterwards and the surface size is set, or
// none exists and the size is zero.
bool CVideoDisplay::AllocateFrame(int width, int fieldHeight) {
    FreeFrame();
    // Before the first header the host reports 0 x 0; the default then gives a black frame of 720
    // x 1152 to show.
    if (width == 0) width = 720;
    if (fieldHeight == 0) fieldHeight = 576;
    if (width < 0 || fieldHeight < 0 || width > DISPLAY_MAX_WIDTH || fieldHeight > DISPLAY_MAX_FIELD_HEIGHT)
        return false;
    const int height = 2 * fieldHeight;
    // xvidcore's output works on blocks of 16 columns and 2 rows; the buffers leave room for
    // that beyond the picture.
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Luma plus two chroma planes of a quarter of its size each.
    const std::size_t yv12Bytes = lumaBytes * 3 / 2;
    // For a width of 720 this adds 720 * 34 = 24480 bytes.
    const std::size_t slack = static_cast<std::size_t>(Align(width, 16)) * 34;
    // The compose image is written whole by every render before anything reads it, and the
    // snapshot image is made by the first snapshot: neither is filled here.
    m_compose = QImage(width, height, QImage::Format_RGB32);
    if (m_compose.isNull() || !TryMakeZeroed(m_decodeBuffer, yv12Bytes + slack) ||
        !TryMakeZeroed(m_doubled[0], yv12Bytes + slack) || !TryMakeZeroed(m_doubled[1], yv12Bytes + slack)) {
        // One missing buffer undoes the others, so a partly built set is never seen.
        FreeFrame();
        return false;
    }
    FillBlackChroma(m_decodeBuffer, lumaBytes);
    for (auto& frame : m_doubled) FillBlackChroma(frame, lumaBytes);
    m_nSurfaceWidth = width;
    m_nSurfaceHeight = height;
    m_nDecodeStride = m_nDoubledStride = width;
    // Display mode 0 cuts the 3 leftmost and the 6 rightmost columns and stretches the rest.
    std::vector<int> columns;
    // At width 720 the source columns 3 to 713, 711 in all, are spread over 720. A picture of 9
    // columns or fewer would have nothing left after the cut and is taken whole.
    if (width > 9)
        PaneStretch::Map(columns, width, 3, width - 9);
    else
        PaneStretch::Map(columns, width, 0, width);
    // The stretch as runs of consecutive source columns (a column repeats between runs).
    m_cropRuns.clear();
    // Source columns 3, 4, 5, 5, 6 become the runs {0, 3, 3} and {3, 5, 2}: target start, source
    // start, length. The repeated 5 breaks the run because 3 + 3 is not 5.
    for (int x = 0; x < width; ++x) {
        if (!m_cropRuns.empty() &&
            m_cropRuns.back().source + m_cropRuns.back().length == columns[static_cast<std::size_t>(x)])
            ++m_cropRuns.back().length;
        else
            m_cropRuns.push_back({x, columns[static_cast<std::size_t>(x)], 1});
    }
    // Each new set of surfaces may report a failed copy once again.
    m_failedCopyReported = false;
    return true;
}

// The two locks are taken one after the other, not nested. The pane's own image, already swapped
// out by TakePresentedFrame, is not touched.
void CVideoDisplay::ReleaseSurfaces() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FreeFrame();
        m_exportFrame = QImage();
        m_back = QImage();
    }
    std::lock_guard<std::mutex> present(m_presentLock);
    m_ready = QImage();
    m_readyIsNew = false;
}

// The doubling runs without the lock because it writes the buffer that is not shown; a render or
// snapshot meanwhile reads the other one. Only the flip needs the lock, so a reader holding it
// keeps its buffer to the end of its conversion.
void CVideoDisplay::DoubleDecodedField(int width, int fieldHeight, int lumaOffset) {
    if (!Holds(width, fieldHeight)) return;
    const int next = 1 - m_shown;
    DoubleFieldLines(m_decodeBuffer.data(), m_doubled[next].data(), width, fieldHeight, m_nDecodeStride, lumaOffset);
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown = next;
}

// A size of 0 x 0 passes so that the black default frame can be drawn before the first header. Any
// other mismatch makes RenderFrame return false, on which the decoder thread flushes its queue and
// waits for a header.
bool CVideoDisplay::PictureFits() {
    int width = 0, fieldHeight = 0;
    m_pHost->GetPictureSize(width, fieldHeight);
    return (width == 0 && fieldHeight == 0) || Holds(width, fieldHeight);
}

// The caller holds m_lock. The target must already have the surface's exact size and format, since
// the conversion writes w x h pixels into it. bits() gives the image its own pixels if a copy is
// still shared, so an image handed out earlier does not change.
bool CVideoDisplay::ConvertInto(QImage& target, FrameLayout layout) {
    const int w = m_nSurfaceWidth, h = m_nSurfaceHeight;
    if (target.isNull() || target.width() != w || target.height() != h || m_doubled[m_shown].empty() ||
        target.format() != QImage::Format_RGB32)
        return false;
    return ConvertFrameToBgra(m_doubled[m_shown].data(), m_nDoubledStride, w, h, target.bits(),
                              static_cast<int>(target.bytesPerLine()), layout, m_cropRuns, m_convertRows);
}

// Runs after m_lock has been released, so the callback may call methods that take that lock. The
// flag is set before the callback is looked at, so without one the single report is used up.
void CVideoDisplay::ReportFailedCopy() {
    if (m_failedCopyReported) return;
    m_failedCopyReported = true;
    if (!m_reportError) return;
    char text[32];
    std::snprintf(text, sizeof text, "Blt Error: 0x%08x", 0x80004005u);
    m_reportError(text);
}

// An empty size stands for no window or a pane with no area; a larger pane is cut to kMaxPaneSide
// on each side.
QSize CVideoDisplay::PaneSize() const {
    IVideoWindow* window = m_pHost->GetVideoWindow();
    if (!window) return {};
    int pw = 0, ph = 0;
    window->GetClientSize(pw, ph);
    if (pw <= 0 || ph <= 0) return {};  // an empty pane is nothing to draw
    return {std::min(pw, kMaxPaneSide), std::min(ph, kMaxPaneSide)};
}

// The size is checked on every call because the swaps bring back images made for an earlier pane
// size. New pixels are not cleared: both users write the whole image.
bool CVideoDisplay::PrepareBack(QSize pane) {
    if (m_back.size() != pane) m_back = QImage(pane, QImage::Format_RGB32);
    return !m_back.isNull();
}

// If the pane has not yet taken the previous picture, the swap brings it back as m_back and it is
// overwritten, so the newest picture wins and the renderer never waits for the pane.
void CVideoDisplay::HandOverBack() {
    std::lock_guard<std::mutex> guard(m_presentLock);
    std::swap(m_back, m_ready);
    m_readyIsNew = true;
}

// The caller holds m_lock. False means that nothing was handed over and the window must not be
// told of a frame.
bool CVideoDisplay::Present(QSize pane) {
    if (pane.isEmpty() || m_compose.isNull() || !PrepareBack(pane)) return false;
    const int pw = pane.width(), ph = pane.height();
    const int sw = m_compose.width(), sh = m_compose.height();
    m_paneStretch.Prepare(sw, sh, pw, ph);
    m_paneStretch.Run(m_compose.constBits(), m_compose.bytesPerLine(), m_back.bits(), m_back.bytesPerLine());
    HandOverBack();
    return true;
}

// The caller's old image goes back into the rotation and is drawn over later, so three images
// serve renderer, hand-over and pane. On false `front` keeps its picture.
bool CVideoDisplay::TakePresentedFrame(QImage& front) {
    std::lock_guard<std::mutex> guard(m_presentLock);
    if (!m_readyIsNew) return false;
    std::swap(front, m_ready);
    m_readyIsNew = false;
    return true;
}

// When the last render went straight into the pane's image, m_compose does not hold it. The
// picture can then be had only until the pane takes it; after that the result is a null image.
QImage CVideoDisplay::ComposeImage() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_composedForPane) return m_compose;
    std::lock_guard<std::mutex> present(m_presentLock);
    return m_readyIsNew ? m_ready : QImage();
}

// False means only that the picture size does not match the surfaces. A failed copy, a missing
// pane or missing surfaces still return true, so they do not make the decoder start again.
bool CVideoDisplay::RenderFrame() {
    bool copyFailed = false;
    bool presented = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_compose.isNull()) return true;  // no images: nothing to draw
        if (!PictureFits()) return false;
        const bool turn = m_pHost->GetDisplayMode() == 2;
        // A pane of the picture's size takes the composed picture itself: it is composed
        // straight into the back image, which is handed over without a copy. The compose image
        // keeps no share of it: were it shared, the pane could let go of its picture at any
        // moment and this thread would then free or draw over pixels that the interface thread
        // has just painted, ordered after that paint by nothing but Qt's internal count of
        // holders. A handed-over picture changes hands only under the hand-over lock, so the
        // image written next is always one nobody else holds.
        const QSize pane = PaneSize();
        const bool direct = pane == m_compose.size() && PrepareBack(pane);
        QImage& target = direct ? m_back : m_compose;
        copyFailed = !ConvertInto(target, turn ? FrameLayout::Turned : FrameLayout::Cropped);
        if (!copyFailed) {
            const std::int32_t time = m_pHost->GetFrameTime();
            // A frame time of 0 leaves out all text, not just the date.
            if (time != 0) {
                const DisplayOsdState osd = m_pHost->GetOsdState();
                // The painter ends with this block, before the image is swapped away; a QImage
                // must not change hands while a painter is active on it.
                QPainter painter(&target);
                if (osd.showDateTime) DrawDateText(painter, time);
                DrawPlayState(painter, osd);
                DrawFrameRateLabel(painter, osd);
                DrawBitRate(painter, osd);
                DrawSpeed(painter, osd);
                DrawPosition(painter, osd);
            }
            m_composedForPane = direct;
            if (direct) {
                HandOverBack();
                presented = true;
            } else {
                presented = Present(pane);
            }
        }
    }
    // The report and FrameReady both call out of this class, so they wait until m_lock is free; a
    // callee asking for the picture would otherwise block on it.
    if (copyFailed) ReportFailedCopy();
    if (presented)
        if (IVideoWindow* window = m_pHost->GetVideoWindow()) window->FrameReady();
    return true;
}

// Converts the shown buffer anew into an image of its own, so the picture on the pane is left
// alone. Unlike RenderFrame it keeps all columns, and of the texts it draws only date, speed and
// position.
QImage CVideoDisplay::GrabSnapshotBitmap(bool withText) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nSurfaceWidth <= 0 || m_nSurfaceHeight <= 0) return QImage();
    if (m_snapshot.size() != QSize(m_nSurfaceWidth, m_nSurfaceHeight))
        m_snapshot = QImage(m_nSurfaceWidth, m_nSurfaceHeight, QImage::Format_RGB32);
    if (m_snapshot.isNull()) return QImage();
    if (!ConvertInto(m_snapshot, m_pHost->GetDisplayMode() == 2 ? FrameLayout::Turned : FrameLayout::Upright))
        return QImage();
    const std::int32_t time = m_pHost->GetFrameTime();
    if (withText && time != 0) {
        const DisplayOsdState osd = m_pHost->GetOsdState();
        QPainter painter(&m_snapshot);
        if (osd.showDateTime) DrawDateText(painter, time);
        DrawSpeed(painter, osd);
        DrawPosition(painter, osd);
    }
    // copy() gives the caller its own pixels, so m_snapshot can be reused by the next call.
    return CopyToBitmap(m_snapshot, 0, 0, m_nSurfaceWidth, m_nSurfaceHeight);
}

// Display mode and text switches are not asked here: the frame is upright and carries the date
// whenever the frame time is not 0.
bool CVideoDisplay::RenderOffscreenFrame() {
    bool copyFailed = false;
    bool handOver = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_compose.isNull()) return true;  // no images: nothing to draw
        if (!PictureFits()) return false;
        copyFailed = !ConvertInto(m_compose, FrameLayout::Upright);
        if (!copyFailed) {
            const std::int32_t time = m_pHost->GetFrameTime();
            if (time != 0) {
                QPainter painter(&m_compose);
                DrawDateText(painter, time);
            }
            int ow = 0, oh = 0;
            if (m_pSink && m_pHost->IsExporting()) m_pHost->GetOutputSize(ow, oh);
            // An output size outside 1 to kMaxPaneSide, or no export running, composes the frame
            // without handing it over.
            if (ow > 0 && oh > 0 && ow <= kMaxPaneSide && oh <= kMaxPaneSide) {
                if (m_exportFrame.width() != ow || m_exportFrame.height() != oh)
                    m_exportFrame = QImage(ow, oh, QImage::Format_RGB32);
                if (!m_exportFrame.isNull()) {
                    // The compose image from its top-left corner, cut to the output size; what
                    // lies outside the picture is black.
                    const int cw = std::min(ow, m_compose.width()), ch = std::min(oh, m_compose.height());
                    // A 720 x 576 picture put into 800 x 600 gets 80 black columns on the right
                    // and 24 black rows below; put into 704 x 576 it loses its last 16 columns.
                    // Nothing is scaled.
                    for (int y = 0; y < oh; ++y) {
                        auto* out = m_exportFrame.scanLine(y);
                        if (y < ch) {
                            std::memcpy(out, m_compose.constScanLine(y), static_cast<std::size_t>(cw) * 4);
                            std::fill(reinterpret_cast<std::uint32_t*>(out) + cw,
                                      reinterpret_cast<std::uint32_t*>(out) + ow, kOpaque);
                        } else {
                            std::fill(reinterpret_cast<std::uint32_t*>(out), reinterpret_cast<std::uint32_t*>(out) + ow,
                                      kOpaque);
                        }
                    }
                    handOver = true;
                }
            }
        }
    }
    if (copyFailed) ReportFailedCopy();
    // The export frame is touched by this thread only; the sink is called without the lock.
    if (handOver) m_pSink->OnFrameRendered(m_exportFrame);
    return true;
}

// A rectangle partly outside is cut, not padded: 100 x 50 at (700, 0) of a 720-wide surface gives
// 20 x 50. One wholly outside gives a null image.
QImage CVideoDisplay::CopyToBitmap(const QImage& surface, int x, int y, int width, int height) const {
    if (surface.isNull() || width <= 0 || height <= 0) return QImage();
    const QRect wanted(x, y, width, height);
    const QRect clamped = wanted.intersected(surface.rect());
    if (clamped.isEmpty()) return QImage();
    return surface.copy(clamped);
}

// (x, y) is the top left of the text line. The glyphs are rendered once into item.drawn and then
// only blended, until Measured clears that image for a new text.
void CVideoDisplay::DrawText(QPainter& painter, int x, int y, TextItem& item) {
    if (item.drawn.isNull() && !item.text.isEmpty()) {
        // The box the glyphs' ink covers, widened for the edges that antialiasing softens.
        constexpr int kEdge = 2;
        // The box is relative to the baseline, so its top is normally negative. With a top left of
        // (-1, -17) the text is drawn at (1, 17) inside the image; with y = 2 and an ascent of 18
        // the image then lands at row 2 + 18 - 17 = 3.
        const QRect box = m_metrics.boundingRect(item.text).adjusted(-kEdge, -kEdge, kEdge, kEdge);
        QImage drawn(box.size(), QImage::Format_ARGB32_Premultiplied);
        if (drawn.isNull()) return;
        drawn.fill(Qt::transparent);
        QPainter text(&drawn);
        text.setFont(m_font);
        text.setPen(QColor(255, 0, 0));
        text.drawText(-box.topLeft(), item.text);
        text.end();
        item.drawn = std::move(drawn);
        item.origin = box.topLeft();
    }
    if (!item.drawn.isNull()) painter.drawImage(QPoint(x, y + m_metrics.ascent()) + item.origin, item.drawn);
}

// Unchanged text keeps its width and its drawn image, so most of the work is done only when the
// text changes. The isNull test also catches an item not yet filled whose source happens to equal
// the new text.
CVideoDisplay::TextItem& CVideoDisplay::Measured(TextItem& item, const std::string& source) {
    if (item.source != source || item.text.isNull()) {
        item.source = source;
        item.text = QString::fromStdString(source);
        item.advance = m_metrics.horizontalAdvance(item.text);
        item.drawn = QImage();
    }
    return item;
}

// Shown in the machine's local time zone, ending 5 columns from the right edge. A time that cannot
// be converted draws nothing.
void CVideoDisplay::DrawDateText(QPainter& painter, std::int32_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return;
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return;
    TextItem& item = Measured(m_dateItem, text);
    DrawText(painter, painter.device()->width() - item.advance - 5, 2, item);
}

// Position is counted from the bottom, so the symbol keeps its place at any picture height. Pen,
// brush and antialiasing are restored for the texts drawn after it.
void CVideoDisplay::DrawPlayState(QPainter& painter, const DisplayOsdState& osd) {
    if (!osd.showPlayState || !osd.running || osd.held) return;
    const int H = painter.device()->height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 0, 0));
    auto triangle = [&](int x0, int y0, int x1, int y1, int x2, int y2) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addPolygon(QPolygon({QPoint(x0, y0), QPoint(x1, y1), QPoint(x2, y2)}));
        path.closeSubpath();
        painter.drawPath(path);
    };
    if (osd.paused) {
        painter.fillRect(QRect(15, H - 31, 4, 16), QColor(255, 0, 0));
        painter.fillRect(QRect(27, H - 31, 4, 16), QColor(255, 0, 0));
    } else {
        // Rounding keeps small deviations from counting as another speed. With a stream of 25 fps,
        // a rate of 24.97 gives one triangle, 50 gives two pointing right, and 12.5 rounds to 13
        // and gives two pointing left.
        const int r = static_cast<int>(osd.playRate + 0.5);
        const int s = static_cast<int>(osd.streamFps + 0.5);
        if (r == s) {
            triangle(19, H - 31, 19, H - 15, 27, H - 23);
        } else if (r > s) {
            triangle(15, H - 31, 15, H - 15, 23, H - 23);
            triangle(26, H - 31, 26, H - 15, 34, H - 23);
        } else {
            triangle(23, H - 31, 23, H - 15, 15, H - 23);
            triangle(34, H - 31, 34, H - 15, 26, H - 23);
        }
    }
    painter.restore();
}

void CVideoDisplay::DrawFrameRateLabel(QPainter& painter, const DisplayOsdState& osd) {
    if (!osd.showFrameRate) return;
    DrawText(painter, 2, 2,
             Measured(m_frameRateItem, RateLabel(static_cast<float>(osd.playRate), osd.videoMode, osd.frameRateText)));
}

void CVideoDisplay::DrawBitRate(QPainter& painter, const DisplayOsdState& osd) {
    if (!osd.showBitRate) return;
    int x = 2;
    if (osd.showFrameRate) {
        // Only the width of this text is used here, to start the bit rate 17 columns after the
        // room a rate such as "25 fps" takes up.
        x = Measured(m_fpsItem, std::to_string(static_cast<int>(osd.playRate + 0.5)) + " fps").advance + 17;
    }
    DrawText(painter, x, 2, Measured(m_bitRateItem, osd.bitRateText));
}

// Ends 5 columns from the right edge, in the bottom line of the picture.
void CVideoDisplay::DrawSpeed(QPainter& painter, const DisplayOsdState& osd) {
    if (!osd.gpsValid) return;
    TextItem& item = Measured(m_speedItem, osd.speedText);
    DrawText(painter, painter.device()->width() - item.advance - 5, painter.device()->height() - m_metrics.height() - 5,
             item);
}

// Shares the bottom line with the speed but ends 160 columns from the right edge, which leaves 155
// columns for the speed text.
void CVideoDisplay::DrawPosition(QPainter& painter, const DisplayOsdState& osd) {
    if (!osd.gpsValid) return;
    TextItem& item = Measured(m_positionItem, osd.positionText);
    DrawText(painter, painter.device()->width() - item.advance - 160,
             painter.device()->height() - m_metrics.height() - 5, item);
}

// Both limits of a row are exclusive and the first matching row wins. A rate of 12.5 gives "10
// fps" in video mode 10; in other modes no row holds it and the fallback text is used.
std::string CVideoDisplay::RateLabel(float rate, int videoMode, const std::string& fallback) {
    struct Row {
        float low, high;
        const char* label;
    };
    static constexpr Row kNtsc[] = {{0.9f, 1.9f, "1 fps"},    {2.0f, 2.9f, "2 fps"},    {3.8f, 5.7f, "4 fps"},
                                    {6.0f, 7.2f, "5 fps"},    {11.7f, 14.0f, "10 fps"}, {26.f, 29.f, "20 fps"},
                                    {24.9f, 25.1f, "25 fps"}, {29.f, 31.f, "30 fps"}};
    static constexpr Row kPal[] = {{0.8f, 1.2f, "1 fps"},   {1.8f, 2.2f, "2 fps"},   {3.8f, 4.2f, "4 fps"},
                                   {4.2f, 5.2f, "5 fps"},   {9.8f, 10.2f, "10 fps"}, {19.8f, 20.5f, "20 fps"},
                                   {24.8f, 25.3f, "25 fps"}};
    auto pick = [&](const auto& rows) -> const char* {
        for (const Row& row : rows)
            if (rate > row.low && rate < row.high) return row.label;
        return nullptr;
    };
    const char* label = videoMode == 10 ? pick(kNtsc) : pick(kPal);
    return label ? std::string(label) : fallback;
}
