/*
 * Runs the single viewer window from opening to teardown. OpenViewFrame creates the widget, then
 * InitViewer builds the back buffer, file system, map data and drawing state in turn; a failed
 * step records its stage and a message that paintEvent shows in the window. Key, mouse and close
 * events and delivered records go through ViewerWndProc, which acts on clicks, screenshots and
 * records only at stage Ready. The screen canvas shares the back buffer's pixels, and the present
 * callback schedules a repaint that copies them to the window. Closing runs CloseViewer and resets
 * the stage, so a viewer can be opened again.
 */
#include <unistd.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ColorTable.h"
#include "DrawState.h"
#include "DrawView.h"
#include "FileProcess.h"
#include "MapProcess.h"
#include "Overlay.h"
#include "RoadNames.h"
#include "Text.h"
#include "VehicleTrack.h"
#include "View.h"
#include "ViewerWindow.h"

// The compiled-in pictures; in the static form of the library nothing else pulls
// them in. (The registration is named at global scope.)
static void RegisterViewerResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(Mapvane);
        return true;
    }();
    (void)registered;
}

namespace {

constexpr const char* kTitle = "Plenix-navi DVR Viewer";
constexpr int kOuterWidth = 800;
constexpr int kOuterHeight = 600;
constexpr int kIconId = 2005;
constexpr const char* kTextNames[TEXT_OBJECTS] = {"MingTi12", "MingTi14", "MingTi15"};

class ViewerWindow;

ViewerWindow* s_window = nullptr;
ViewerStage s_stage = ViewerStage::NoWindow;
std::string s_error;
QImage* s_backBuffer = nullptr;
TCanvas s_screen = {};
TCanvas s_draw = {};
TText s_texts[TEXT_OBJECTS] = {};
TImage* s_logo = nullptr;

// Leaves whatever was already built in place; CloseViewer releases it when the window goes.
void Stop(ViewerStage stage, const std::string& error) {
    s_stage = stage;
    s_error = error;
    DebugPrint("InitViewer: %s\n", error.c_str());
}

class ViewerWindow : public QWidget {
public:
    explicit ViewerWindow(QWidget* owner)
        : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowCloseButtonHint) {
        setWindowTitle(kTitle);
        RegisterViewerResources();
        setWindowIcon(QIcon(QStringLiteral(":/mapvane/%1.png").arg(kIconId)));
        setFixedSize(VIEWER_CLIENT_WIDTH, VIEWER_CLIENT_HEIGHT);
        setAttribute(Qt::WA_DeleteOnClose);
        // Valid because paintEvent fills the whole widget, either with the picture or with black;
        // Qt then skips erasing the background.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect whole = screen->geometry(), available = screen->availableGeometry();
            int left = 0, top = 0;
            ViewerOpenPosition({whole.x(), whole.y(), whole.width(), whole.height()},
                               {available.x(), available.y(), available.width(), available.height()}, &left, &top);
            move(left, top);
        }
    }
    // Covers deletion without a close event, for example along with the owner widget.
    ~ViewerWindow() override { ViewerWndProc(VIEWER_WM_DESTROY, 0, 0); }

    void Invalidate() { update(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (s_backBuffer)
            painter.drawImage(0, 0, *s_backBuffer);
        else
            painter.fillRect(rect(), Qt::black);
        if (!s_error.empty()) {
            painter.setPen(Qt::white);
            painter.drawText(rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
                             QString::fromLocal8Bit(s_error.c_str()));
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        uint32_t key = 0;
        switch (event->key()) {
        case Qt::Key_Escape: key = VIEWER_VK_ESCAPE; break;
        case Qt::Key_P: key = VIEWER_VK_P; break;
        case Qt::Key_F1: key = VIEWER_VK_F1; break;
        default: break;
        }
        if (!key || !ViewerWndProc(VIEWER_WM_KEYDOWN, key, 0)) QWidget::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const QPoint p = event->position().toPoint();
        // Packs x into the low and y into the high 16 bits: (300, 200) becomes 200 * 65536 + 300 =
        // 13107500.
        ViewerWndProc(VIEWER_WM_LBUTTONUP, 0, intptr_t(uint32_t(p.x() & 0xFFFF) | uint32_t(p.y() & 0xFFFF) << 16));
    }
    void closeEvent(QCloseEvent* event) override {
        // The window goes away (WA_DeleteOnClose); its state goes at once, so the
        // handle is gone for the caller from here on.
        ViewerWndProc(VIEWER_WM_DESTROY, 0, 0);
        event->accept();
    }
};

}  // namespace

void ViewerOpenPosition(const ViewerArea& screen, const ViewerArea& available, int* left, int* top) {
    // On a 1366 x 768 screen x starts at 683 and y at 84; with the whole screen available the
    // right edge limits x to 1366 - 800 = 566, and y stays.
    int x = screen.left + screen.width / 2;
    int y = screen.top + (screen.height - kOuterHeight) / 2;
    // Its right and lower edges first, so that on an area smaller than the window the top left
    // corner (the caption with its close box) stays on screen.
    x = std::min(x, available.left + available.width - kOuterWidth);
    y = std::min(y, available.top + available.height - kOuterHeight);
    *left = std::max(x, available.left);
    *top = std::max(y, available.top);
}

namespace {

void NotifyPresent(void*) {
    if (s_window) s_window->Invalidate();
}

// ------------------------------------------------------------ back buffer

int CreateBackBuffer(int width, int height) {
    delete s_backBuffer;
    s_backBuffer = nullptr;
    if (width <= 0 || height <= 0) return 0;
    auto* image = new QImage(width, height, QImage::Format_BGR888);
    if (image->isNull()) {
        delete image;
        return 0;
    }
    image->fill(Qt::black);
    s_backBuffer = image;
    return 1;
}

void ReleaseBackBuffer() {
    delete s_backBuffer;
    s_backBuffer = nullptr;
}

// ------------------------------------------------------------ drawing state

void FreeDrawView() {
    // The callbacks are unhooked first, and each shared pointer is set to null before its object
    // is destroyed, so the drawing state is not left pointing at freed memory. This also runs
    // after a start-up that stopped early, when some of these objects were never created.
    SetOverlayPass(nullptr);
    SetPresentNotify(nullptr, nullptr);
    for (int i = 0; i < TEXT_OBJECTS; ++i) {
        SetTextObject(i, nullptr);
        g_DestroyText(&s_texts[i]);
    }
    FreeLabelGrid();
    SetDrawCanvas(nullptr);
    SetScreenCanvas(nullptr);
    g_DestroyCanvas(&s_draw);
    g_DestroyCanvas(&s_screen);
    SetLogoImage(nullptr);
    std::free(s_logo);
    s_logo = nullptr;
    ClearTrack();
    ResetOverlay();
}

bool InitDrawView() {
    LoadColorTable();
    // The screen canvas uses the back buffer's own pixels, with the image's line length because
    // QImage pads lines to 4 bytes: 794 * 3 = 2382 becomes 2384.
    if (!g_DefineCanvas(&s_screen, s_backBuffer->bits(), s_backBuffer->width(), s_backBuffer->height(),
                        int(s_backBuffer->bytesPerLine())) ||
        !g_CreateCanvas(&s_draw, s_backBuffer->width(), s_backBuffer->height()))
        return false;
    SetScreenCanvas(&s_screen);
    SetDrawCanvas(&s_draw);
    g_FillRect(&s_draw, 0, 0, s_draw.width - 1, s_draw.height - 1, FIXED_BLACK);
    // The grid takes its size from the drawing canvas, so it comes after it: the
    // first frame already has its names.
    InitLabelGrid();
    // A text object that cannot be created is left out, and start-up goes on without it.
    for (int i = 0; i < TEXT_OBJECTS; ++i) {
        if (g_CreateText(&s_texts[i], kTextNames[i], 1))
            SetTextObject(i, &s_texts[i]);
        else
            g_DestroyText(&s_texts[i]);
    }
    s_logo = LoadLogo(GetMapFileName(MAPFILE_LOGO));
    SetLogoImage(s_logo);
    ClearTrack();
    ResetOverlay();
    SetFollowVehicle(1);
    SetViewCentre(0, 0);
    SetOverlayPass(DrawOverlay);
    SetPresentNotify(NotifyPresent, nullptr);
    return true;
}

// FreeDrawView comes before ReleaseBackBuffer because the screen canvas refers to the back
// buffer's pixels.
void CloseViewer() {
    FreeMapData();
    FreeDrawView();
    CloseFileSystem();
    ReleaseBackBuffer();
}

void InitViewer(const std::string& folder) {
    if (!CreateBackBuffer(VIEWER_CLIENT_WIDTH, VIEWER_CLIENT_HEIGHT))
        return Stop(ViewerStage::NoBackBuffer, "No memory for the viewer's picture.");
    if (folder.size() > MAP_DIR_MAX)
        return Stop(ViewerStage::BadMapFolder, "The map folder path is too long (" + std::to_string(folder.size()) +
                                                   " characters, at most " + std::to_string(MAP_DIR_MAX) +
                                                   "): " + folder);
    if (!InitFileSystem(folder.c_str()))
        return Stop(ViewerStage::BadMapFolder, "The map folder cannot be used: " + folder);
    // A list that was read but names no map file is of no more use than none.
    const bool listRead = LoadFileList() != 0;
    if (listRead && !FileListNamed(MAPFILE_MAP)) DebugPrint("InitViewer: FileList.cfg names no Map file\n");
    if (!listRead || !FileListNamed(MAPFILE_MAP))
        return Stop(ViewerStage::NoFileList, "No usable FileList.cfg in the map folder " + folder);
    if (!OpenMapFiles()) {
        char where[256];
        FormatMapDamage(GetMapDamage(), where, sizeof where);
        return Stop(ViewerStage::DamagedMap, "The map in " + folder + " is damaged: " + where);
    }
    if (!InitDrawView()) return Stop(ViewerStage::NoBackBuffer, "No memory for the viewer's drawing.");
    s_stage = ViewerStage::Ready;
    s_error.clear();
    // Takes its viewport from the drawing canvas, so it has to follow InitDrawView.
    InitView();  // the first frame
}

std::string DefaultMapFolder() {
    char path[4096];
    // readlink does not write a terminating zero, so the string is built from the returned length.
    // /opt/viewer/app gives /opt/viewer/Map; if the link cannot be read, the result is Map,
    // relative to the working directory.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "Map";
    std::string exe(path, size_t(n));
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/Map";
}

void UpdateVehicleRecord(VehicleRecord record) {
    AppendTrackRecord(record);
    RedrawView();
}

}  // namespace

TImage* LoadLogo(const char* name) {
    if (!name || !*name) return nullptr;
    FILE* file = fp_Open(name, "rb");
    if (!file) return nullptr;
    const int64_t size = fp_GetSize(file);
    TImage* image = nullptr;
    // The lower limit makes the header bytes below readable; the upper one fits the int count of
    // fp_Read.
    if (size >= int64_t(sizeof(TImage)) && size <= INT32_MAX) image = static_cast<TImage*>(std::malloc(size_t(size)));
    if (image && fp_Read(image, int(size), file) != size) {
        std::free(image);
        image = nullptr;
    }
    fp_Close(&file);
    if (!image) return nullptr;
    uint8_t* raw = reinterpret_cast<uint8_t*>(image);
    // Builds the sizes from little-endian bytes whatever the host's order: bytes 20 03 hex give
    // 0x0320 = 800.
    image->width = uint16_t(raw[0] | raw[1] << 8);
    image->height = uint16_t(raw[2] | raw[3] << 8);
    // A header may state more pixels than the file holds; drawing such an image would read past
    // the allocation.
    if (uint64_t(size) < g_ImageBytes(image->width, image->height)) {
        DebugPrint("LoadLogo: '%s' holds %lld bytes, its %u x %u pixels need %llu\n", name,
                   static_cast<long long>(size), image->width, image->height,
                   static_cast<unsigned long long>(g_ImageBytes(image->width, image->height)));
        std::free(image);
        return nullptr;
    }
    // The caller owns the block and releases it with free.
    return image;
}

intptr_t ViewerWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const bool ready = s_stage == ViewerStage::Ready;
    switch (message) {
    case VIEWER_WM_KEYDOWN:
        // Works at any stage, so a window showing a start-up error can be closed too.
        if (wParam == VIEWER_VK_ESCAPE) {
            if (s_window) s_window->close();
            return 1;
        }
        if (wParam == VIEWER_VK_P || wParam == VIEWER_VK_F1) {
            if (ready) SaveScreenshot();
            // The key counts as handled even before stage Ready, so the widget does not pass it on
            // to its base class.
            return 1;
        }
        return 0;
    case VIEWER_WM_LBUTTONUP:
        // The halves are not sign-extended: a release at x = -5, left of the window, arrives as
        // 65531.
        if (ready) OnControlClick(HitTestControl(int(lParam & 0xFFFF), int(lParam >> 16 & 0xFFFF)));
        return 0;
    case WM_VEHICLE_RECORD: {
        if (!ready || !wParam) return 0;
        const VehicleRecord record = *reinterpret_cast<const VehicleRecord*>(wParam);
        // A record without the append flag is not stored itself: it empties the track and zeroes
        // the current record, and this branch requests no redraw.
        if (record.append == 0)
            ClearTrack();
        else
            UpdateVehicleRecord(record);
        return 0;
    }
    case VIEWER_WM_DESTROY:
        // The close event and the destructor both send this message; the stage check keeps one
        // opening from being torn down twice.
        if (s_stage == ViewerStage::NoWindow) return 1;
        CloseViewer();
        s_window = nullptr;
        s_stage = ViewerStage::NoWindow;
        s_error.clear();
        return 1;
    default: return 0;
    }
}

ViewerStage GetViewerStage() { return s_stage; }

const char* GetViewerStartupError() { return s_error.c_str(); }

const TImage* GetViewerLogo() { return s_logo; }

// ------------------------------------------------------------ exported frame

CGISViewerFrame::CGISViewerFrame() = default;
// Copying takes nothing from the source, as the viewer's state lives in the statics above and is
// shared by all frame objects.
CGISViewerFrame::CGISViewerFrame(const CGISViewerFrame&) {}
CGISViewerFrame& CGISViewerFrame::operator=(const CGISViewerFrame&) { return *this; }
CGISViewerFrame::~CGISViewerFrame() = default;

void CGISViewerFrame::OpenViewFrame(QWidget* owner, const char* mapFolder) {
    if (s_window) return;  // one viewer; a second open neither raises nor reloads it
    // Qt aborts the process when a widget is constructed without an application object, so this is
    // checked first.
    if (!QGuiApplication::instance()) {
        DebugPrint("OpenViewFrame: no application object\n");
        return;
    }
    const std::string folder = mapFolder ? std::string(mapFolder) : DefaultMapFolder();
    s_window = new ViewerWindow(owner);
    // Set before InitViewer so that a destroy message from here on does the teardown instead of
    // returning early.
    s_stage = ViewerStage::NoBackBuffer;
    s_error.clear();
    s_window->show();
    InitViewer(folder);
    // A start-up that stopped before the present callback was installed has asked for no repaint;
    // this one brings up its message.
    s_window->update();
}

QWidget* CGISViewerFrame::GetViewFrameHandle() { return s_window; }

bool CGISViewerFrame::DeliverVehicleRecord(QWidget* window, const VehicleRecord& record) {
    if (!s_window || window != s_window) return false;
    VehicleRecord copy = record;
    ViewerWndProc(WM_VEHICLE_RECORD, reinterpret_cast<uintptr_t>(&copy), 0);
    // True means the window matched, not that the record was used: before stage Ready the
    // procedure ignores it.
    return true;
}
