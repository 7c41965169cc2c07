// The video pane: full screen on the screen of its main dialog and back to the latest layout,
// pictures arriving from another thread in both states, Enter and Escape doing nothing.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <thread>

#include "CChildDlg.h"
#include "qttest/TestApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

namespace {

const bool appReady = (TestApp(), true);

// Pictures handed over by a "rendering thread": each FrameReady offers one new picture.
struct PictureFeed {
    std::atomic<int> offered{0};
    int taken = 0;
    bool Take(QImage& frame) {
        if (taken >= offered.load()) return false;
        taken = offered.load();
        frame = QImage(64, 48, QImage::Format_RGB32);
        frame.fill(QColor(40, 160, 90));
        return true;
    }
};

// Offers `count` pictures from a worker thread, the way the display does, and waits until the
// pane has shown one more than before.
void FeedFromWorker(CChildDlg& pane, PictureFeed& feed, int count) {
    const int before = pane.FramesShown();
    std::thread renderer([&] {
        for (int i = 0; i < count; ++i) {
            feed.offered.fetch_add(1);
            pane.FrameReady();
        }
    });
    renderer.join();
    Watchdog watchdog("pictures reach the pane", std::chrono::seconds(30));
    while (pane.FramesShown() == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ChildDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        owner.setGeometry(0, 0, 1024, 768);
        pane = new CChildDlg(&owner);
        pane->SetHomeSize([this] { return home; });
        pane->setGeometry(15, 15, 789, 590);
        pane->SetFrameSource([this](QImage& frame) { return feed.Take(frame); });
        ShowAndWait(owner);
    }
    QWidget owner;
    CChildDlg* pane = nullptr;
    QSize home{789, 590};
    PictureFeed feed;
};

TEST_F(ChildDlgTest, DoubleClickGoesFullScreenAndBackWithPicturesInBothStates) {
    FeedFromWorker(*pane, feed, 3);

    SendMouse(*pane, QEvent::MouseButtonDblClick, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(pane->IsFullScreen());
    EXPECT_TRUE(pane->isWindow());
    EXPECT_FALSE(owner.isVisible()) << "the main dialog is hidden while the pane is full screen";
    EXPECT_EQ(pane->geometry(), owner.screen()->geometry());
    int w = 0, h = 0;
    pane->GetClientSize(w, h);
    EXPECT_EQ(QSize(w, h), owner.screen()->geometry().size()) << "the display learns the new size";
    FeedFromWorker(*pane, feed, 2);

    // The main dialog was laid out again meanwhile: the pane comes back with the new size.
    home = QSize(1045, 846);
    SendMouse(*pane, QEvent::MouseButtonDblClick, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(pane->IsFullScreen());
    EXPECT_EQ(pane->parentWidget(), &owner);
    EXPECT_TRUE(owner.isVisible());
    EXPECT_EQ(pane->geometry(), QRect(15, 15, 1045, 846));
    FeedFromWorker(*pane, feed, 2);
    EXPECT_FALSE(pane->Picture().isNull());
}

// The display hands over pictures at their own size: the pane stretches each over the whole of
// itself as it draws it, larger or smaller than the picture.
TEST_F(ChildDlgTest, APictureFillsThePaneStretchedToItsSize) {
    // White left half, black right half, and a grey bottom quarter.
    QImage picture(720, 576, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            if (y >= 432)
                picture.setPixel(x, y, qRgb(128, 128, 128));
            else if (x < 360)
                picture.setPixel(x, y, qRgb(255, 255, 255));
    bool offered = false;
    pane->SetFrameSource([&](QImage& frame) {
        if (!offered) return false;
        offered = false;
        frame = picture.copy();
        return true;
    });
    const QSize sizes[] = {{789, 590}, {360, 288}, {1045, 846}};
    for (const QSize size : sizes) {
        pane->setGeometry(QRect(QPoint(15, 15), size));
        const int before = pane->FramesShown();
        offered = true;
        pane->FrameReady();
        Watchdog watchdog("the picture reaches the pane", std::chrono::seconds(30));
        while (pane->FramesShown() == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QImage shown = pane->grab().toImage();
        ASSERT_EQ(shown.size(), size);
        const int w = size.width(), h = size.height();
        const auto at = [&](double fx, double fy) {
            return QColor(shown.pixel(static_cast<int>(fx * w), static_cast<int>(fy * h)));
        };
        EXPECT_EQ(at(0.01, 0.01), QColor(Qt::white)) << w;
        EXPECT_EQ(at(0.49, 0.70), QColor(Qt::white)) << w;
        EXPECT_EQ(at(0.51, 0.01), QColor(Qt::black)) << w;
        EXPECT_EQ(at(0.99, 0.70), QColor(Qt::black)) << w;
        EXPECT_EQ(at(0.01, 0.80), QColor(128, 128, 128)) << w;
        EXPECT_EQ(at(0.99, 0.99), QColor(128, 128, 128)) << w;
    }
}

TEST_F(ChildDlgTest, EnterEscapeAndRightClickChangeNothing) {
    for (bool full : {false, true}) {
        if (full) pane->ToggleFullScreen();
        const QRect before = pane->geometry();
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)})
            SendKey(*pane, QEvent::KeyPress, key);
        SendMouse(*pane, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
        SendMouse(*pane, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton, Qt::NoButton);
        EXPECT_EQ(pane->IsFullScreen(), full);
        EXPECT_EQ(pane->geometry(), before);
        EXPECT_EQ(owner.isVisible(), !full);
    }
}

}  // namespace
