#pragma once
// Puts decoded pictures on the screen: owns the decoder's YV12 output buffer and the line-doubled
// frame, converts the frame into 32-bit BGRA in one pass straight into the compose image (upright
// with a small crop, or turned by 180 degrees; see FrameToBgra.h), draws the on-screen text on it
// and hands the picture over to the video pane without waiting for it. A pane of the picture's
// size takes the composed image itself; a pane of another size gets it stretched in one more
// pass on this thread (PaneStretch: four pixels a load where the pane is wider), so that the
// interface thread only copies the picture onto the window (Qt's own stretch in that copy is
// several times slower). A third image serves snapshots. The off-screen form (export) never
// presents and gives every rendered picture to the host's IFrameSink instead.
//
// The line-doubled frame has two buffers: the rendering thread doubles each decoded field into
// the one not shown and then makes it the shown one, so that a snapshot always converts the
// picture last shown, never one being written.
//
// Threads: the rendering thread doubles, renders and re-creates the images; the user-interface
// thread takes snapshots and presented frames. m_lock keeps a snapshot apart from rendering,
// the switch of the shown frame and re-creation; the hand-over of presented frames has its own
// short lock. A presented picture shares its pixels with no other image of the display: it
// changes hands between the threads only under that lock, so that whichever thread frees or
// rewrites it does so after the other one's last read of it.
#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DisplayHost.h"
#include "FrameToBgra.h"
#include "PaneStretch.h"

// Largest picture the display holds: a damaged card may announce up to 8191 x 8191.
inline constexpr int DISPLAY_MAX_WIDTH = 1920;
inline constexpr int DISPLAY_MAX_FIELD_HEIGHT = 1088;

class CVideoDisplay {
public:
    explicit CVideoDisplay(IDisplayHost* host);
    ~CVideoDisplay();
    CVideoDisplay(const CVideoDisplay&) = delete;
    CVideoDisplay& operator=(const CVideoDisplay&) = delete;

    // On-screen use.
    bool Open();
    bool CreateSurfaces();
    // False only when the conversion failed (the picture size does not fit the images).
    bool RenderFrame();
    // The current picture without crop (turned in display mode 2), with the date and time,
    // speed and position when withText. Null image when there are no images.
    QImage GrabSnapshotBitmap(bool withText);
    void ReleaseSurfaces();
    void Close() { ReleaseSurfaces(); }

    // Off-screen use (export).
    bool OpenOffscreen();
    bool CreateOffscreenSurfaces();
    bool RenderOffscreenFrame();

    // The pane's side of the hand-over: swaps the newest finished picture into `front` (the
    // pane's own image, which it must not share) and returns true; false when none is new.
    bool TakePresentedFrame(QImage& front);

    // Buffers for the decoder thread (valid while the images exist).
    std::uint8_t* DecodeBuffer() { return m_decodeBuffer.empty() ? nullptr : m_decodeBuffer.data(); }
    int DecodeStride() const { return m_nDecodeStride; }
    // The line-doubled frame that is shown (and converted by every render and snapshot).
    std::uint8_t* DoubledBuffer() { return m_doubled[m_shown].empty() ? nullptr : m_doubled[m_shown].data(); }
    int DoubledStride() const { return m_nDoubledStride; }
    int SurfaceWidth() const { return m_nSurfaceWidth; }
    int SurfaceHeight() const { return m_nSurfaceHeight; }
    // Whether a decoded picture of width x fieldHeight fits the buffers.
    bool Holds(int width, int fieldHeight) const;
    // Doubles the decoded field (DoubleFieldLines, with `lumaOffset`) into the frame buffer that
    // is not shown and makes it the shown one. Nothing when the field does not fit the buffers.
    // On the rendering thread.
    void DoubleDecodedField(int width, int fieldHeight, int lumaOffset);

    // Told once per set of images about a failed copy ("Blt Error: 0x%08x"), on the rendering
    // thread and never while m_lock is held; must not block.
    void SetErrorReporter(std::function<void(const std::string&)> reporter) { m_reportError = std::move(reporter); }

    // The label of the frame-rate item for a playing rate; `fallback` when no row fits.
    static std::string RateLabel(float rate, int videoMode, const std::string& fallback);

    // The picture of the last render: the compose image, or the picture composed straight for
    // a pane of its size while the pane has not taken it (null once it has). For tests; it
    // shares the picture, so not while another thread renders.
    QImage ComposeImage();

private:
    bool AllocateFrame(int width, int fieldHeight);
    void FreeFrame();
    // Whether the picture the host announces fits the buffers (nothing decoded yet fits too).
    bool PictureFits();
    // The shown frame converted into `target` (of the surface size) in `layout`.
    bool ConvertInto(QImage& target, FrameLayout layout);
    // The pane's size (at most kMaxPaneSide a side); empty when there is no pane or it is empty.
    QSize PaneSize() const;
    // Gives the back image the pane's size; false when the memory is not there.
    bool PrepareBack(QSize pane);
    // Swaps the back image into the hand-over.
    void HandOverBack();
    // Stretches the compose image to the pane and hands it over; false when there is no pane.
    bool Present(QSize pane);
    QImage CopyToBitmap(const QImage& surface, int x, int y, int width, int height) const;
    void ReportFailedCopy();

    // On-screen items, each drawn with `painter` on the image of `height` x `width`.
    void DrawDateText(QPainter& painter, std::int32_t time);
    void DrawPlayState(QPainter& painter, const DisplayOsdState& osd);
    void DrawFrameRateLabel(QPainter& painter, const DisplayOsdState& osd);
    void DrawBitRate(QPainter& painter, const DisplayOsdState& osd);
    void DrawSpeed(QPainter& painter, const DisplayOsdState& osd);
    void DrawPosition(QPainter& painter, const DisplayOsdState& osd);
    // A text item converted, measured and drawn again only when its text changed (the date
    // once a second, the others more rarely; the frame-rate label and the width of the rate that
    // the bit-rate text follows when the rate changes). Shaping and rasterising the glyphs costs
    // more than the colour conversion of the picture they stand on, so each picture gets the
    // drawn text laid over it. Touched under m_lock only.
    struct TextItem {
        std::string source;
        QString text;
        int advance = 0;
        QImage drawn;   // the text in the display's font and colour on transparency
        QPoint origin;  // the image's top-left corner from the text's baseline origin
    };
    TextItem& Measured(TextItem& item, const std::string& source);
    // Draws an item with its top at y and its origin at x.
    void DrawText(QPainter& painter, int x, int y, TextItem& item);
    TextItem m_dateItem, m_bitRateItem, m_speedItem, m_positionItem, m_frameRateItem, m_fpsItem;

    IDisplayHost* m_pHost;
    IFrameSink* m_pSink = nullptr;

    // The picture buffers are zero when made without being written: the memory stays untouched
    // (no page is faulted in) until a picture is written into it, which makes opening a
    // recording cheap. Reading an untouched part gives zeros.
    template <typename T>
    struct ZeroPageAllocator {
        using value_type = T;
        ZeroPageAllocator() = default;
        template <typename U>
        ZeroPageAllocator(const ZeroPageAllocator<U>&) {}
        T* allocate(std::size_t n);
        void deallocate(T* p, std::size_t) { std::free(p); }
        // Elements made without a value keep the zero they were allocated with.
        template <typename U>
        void construct(U* p) {
            ::new (static_cast<void*>(p)) U;
        }
        template <typename U, typename... A>
        void construct(U* p, A&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
        }
        bool operator==(const ZeroPageAllocator&) const = default;
    };
    using PictureBuffer = std::vector<std::uint8_t, ZeroPageAllocator<std::uint8_t>>;

    QImage m_compose;                          // written whole by every render before it is read
    QImage m_snapshot;                         // made by the first snapshot of a set of images
    std::vector<ColumnRun> m_cropRuns;         // display mode 0: the stretch of the kept columns, as runs
    std::vector<std::uint32_t> m_convertRows;  // the conversion's scratch (under m_lock)
    PictureBuffer m_decodeBuffer;
    int m_nDecodeStride = 0;
    PictureBuffer m_doubled[2];
    int m_shown = 0;  // which of m_doubled is shown; changed by the rendering thread under m_lock
    bool m_composedForPane = false;  // the last render went straight into the hand-over (under m_lock)
    int m_nDoubledStride = 0;
    int m_nSurfaceWidth = 0;
    int m_nSurfaceHeight = 0;
    bool m_failedCopyReported = false;
    std::function<void(const std::string&)> m_reportError;

    // Presentation: the picture stretched to the pane, handed over by swapping images.
    QImage m_back;
    QImage m_ready;
    bool m_readyIsNew = false;
    PaneStretch m_paneStretch;
    std::mutex m_presentLock;

    // Off-screen: the frame handed to the sink, of the output size.
    QImage m_exportFrame;

    QFont m_font;
    QFontMetrics m_metrics;
    std::mutex m_lock;
};
