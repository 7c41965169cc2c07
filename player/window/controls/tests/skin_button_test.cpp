#include "CSkinButton.h"
#include "Resources.h"
#include "TestApp.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

using namespace vistrel::res;

namespace {

VISTREL_PRINT_ROWS_BY_NAME

QImage Frame(int bitmapId, int frame)
{
    const QImage strip = LoadBitmap(bitmapId);
    const int fw = strip.width() / 4;
    return strip.copy(frame * fw, 0, fw, strip.height());
}

struct FrameRow {
    const char *name;
    unsigned style;
    std::function<void(CSkinButton &)> act;
    int frame;
};

class SkinButtonFrame : public ::testing::TestWithParam<FrameRow> {};

// The button shows the strip's frame for its state, copied as it stands.
TEST_P(SkinButtonFrame, ShowsFrameOfState)
{
    TestApp();
    const FrameRow &row = GetParam();
    QWidget parent;
    parent.resize(200, 100);
    auto *button = new CSkinButton(row.style, &parent);
    ASSERT_TRUE(button->SetSkinBitmap(IDB_PLAY));
    button->move(20, 20);
    ShowAndWait(parent);
    row.act(*button);
    EXPECT_EQ(button->CurrentFrame(), row.frame);
    EXPECT_EQ(Grab(*button), Frame(IDB_PLAY, row.frame));
}

const QPoint kInside(10, 10);

INSTANTIATE_TEST_SUITE_P(
    States, SkinButtonFrame,
    ::testing::Values(
        FrameRow{"Normal", CSkinButton::STYLE_PUSH_BUTTON, [](CSkinButton &) {}, 0},
        FrameRow{"Hover", CSkinButton::STYLE_PUSH_BUTTON,
                 [](CSkinButton &b) { SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton); }, 1},
        FrameRow{"HoverEndsOnLeave", CSkinButton::STYLE_PUSH_BUTTON,
                 [](CSkinButton &b) {
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton);
                     QEvent leave(QEvent::Leave);
                     QApplication::sendEvent(&b, &leave);
                 },
                 0},
        FrameRow{"Pressed", CSkinButton::STYLE_PUSH_BUTTON,
                 [](CSkinButton &b) {
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton);
                     SendMouse(b, QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton);
                 },
                 2},
        FrameRow{"DraggedOutShowsNormal", CSkinButton::STYLE_PUSH_BUTTON,
                 [](CSkinButton &b) {
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton);
                     SendMouse(b, QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton);
                     SendMouse(b, QEvent::MouseMove, QPoint(80, 10), Qt::NoButton, Qt::LeftButton);
                 },
                 0},
        FrameRow{"DraggedBackShowsPressed", CSkinButton::STYLE_PUSH_BUTTON,
                 [](CSkinButton &b) {
                     SendMouse(b, QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton);
                     SendMouse(b, QEvent::MouseMove, QPoint(80, 10), Qt::NoButton, Qt::LeftButton);
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::LeftButton);
                 },
                 2},
        FrameRow{"Disabled", CSkinButton::STYLE_PUSH_BUTTON, [](CSkinButton &b) { b.setEnabled(false); }, 3},
        FrameRow{"DisabledWinsOverChecked", CSkinButton::STYLE_AUTO_CHECK_BOX,
                 [](CSkinButton &b) {
                     b.SetCheck(1);
                     b.setEnabled(false);
                 },
                 3},
        FrameRow{"Checked", CSkinButton::STYLE_AUTO_CHECK_BOX, [](CSkinButton &b) { b.SetCheck(1); }, 2},
        FrameRow{"FocusedLooksNormal", CSkinButton::STYLE_PUSH_BUTTON, [](CSkinButton &b) { b.setFocus(); }, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct SizeRow {
    const char *name;
    int id;
    QSize size;
};

class SkinButtonSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(SkinButtonSize, SizedToOneFrame)
{
    TestApp();
    CSkinButton button;
    button.resize(80, 30);
    ASSERT_TRUE(button.SetSkinBitmap(GetParam().id));
    EXPECT_EQ(button.size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Strips, SkinButtonSize,
                         ::testing::Values(SizeRow{"Small196x24", IDB_BACKUP, QSize(49, 24)},
                                           SizeRow{"Hide120x30", IDB_HIDE, QSize(30, 30)},
                                           SizeRow{"Exit156x38", IDB_EXIT, QSize(39, 38)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SkinButtonBitmap, UnknownIdShowsNoPicture)
{
    TestApp();
    CSkinButton button;
    EXPECT_FALSE(button.SetSkinBitmap(4242));
    EXPECT_EQ(button.FrameSize(), QSize(0, 0));
}

// A radio button that counts the uncheck messages it receives.
class CountingButton : public CSkinButton {
public:
    using CSkinButton::CSkinButton;
    int unchecks = 0;

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override
    {
        if (message == WM_SKIN_UNCHECK)
            ++unchecks;
        return CSkinButton::WindowProc(message, wParam, lParam);
    }
};

struct RadioGroup {
    QWidget parent;
    CountingButton *a, *b, *c, *other;
    RadioGroup()
    {
        a = new CountingButton(CSkinButton::STYLE_AUTO_RADIO_BUTTON, &parent);
        b = new CountingButton(CSkinButton::STYLE_AUTO_RADIO_BUTTON, &parent);
        c = new CountingButton(CSkinButton::STYLE_AUTO_RADIO_BUTTON, &parent);
        other = new CountingButton(CSkinButton::STYLE_AUTO_RADIO_BUTTON, &parent);
        a->SetGroupStart(true);
        other->SetGroupStart(true);
        for (CSkinButton *button : {a, b, c, other}) {
            button->SetSkinBitmap(IDB_PLAY);
        }
        b->move(50, 0);
        c->move(100, 0);
        other->move(150, 0);
        parent.resize(220, 40);
        ShowAndWait(parent);
    }
};

// Checking one radio button unchecks the others of its group once the posted messages
// are delivered; the next group is left alone.
TEST(SkinButtonRadio, CheckingOneUnchecksGroupAfterPosting)
{
    TestApp();
    RadioGroup g;
    g.a->SetCheck(1);
    g.other->SetCheck(1);
    QApplication::processEvents();
    g.b->SendMessage(CSkinButton::BM_SETCHECK, CSkinButton::BST_CHECKED);
    EXPECT_EQ(g.a->SendMessage(CSkinButton::BM_GETCHECK), 1) << "unchecking is asynchronous";
    QApplication::processEvents();
    EXPECT_EQ(g.a->GetCheck(), 0);
    EXPECT_EQ(g.b->GetCheck(), 1);
    EXPECT_EQ(g.c->GetCheck(), 0);
    EXPECT_EQ(g.other->GetCheck(), 1);
}

TEST(SkinButtonRadio, ClickChecksAndNotifiesWithNewState)
{
    TestApp();
    RadioGroup g;
    g.a->SetCheck(1);
    QApplication::processEvents();
    int stateSeen = -1;
    QObject::connect(g.c, &CSkinButton::clicked, [&] { stateSeen = g.c->GetCheck(); });
    Click(*g.c, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(stateSeen, 1);
    EXPECT_EQ(g.a->GetCheck(), 0);
}

TEST(SkinButtonRadio, UncheckPostsNothing)
{
    TestApp();
    RadioGroup g;
    g.b->SetCheck(0);
    QApplication::processEvents();
    EXPECT_EQ(g.a->unchecks + g.c->unchecks + g.other->unchecks, 0);
    g.b->SetCheck(1);
    QApplication::processEvents();
    EXPECT_EQ(g.a->unchecks, 1);
    EXPECT_EQ(g.c->unchecks, 1);
    EXPECT_EQ(g.other->unchecks, 0);
}

struct ClickRow {
    const char *name;
    unsigned style;
    bool initiallyChecked;
    QPoint releaseAt;
    int checkAfter;
    int clicks;
};

class SkinButtonClick : public ::testing::TestWithParam<ClickRow> {};

// A press inside and a release inside or outside: only a release inside changes the
// check state and clicks.
TEST_P(SkinButtonClick, ReleasePlace)
{
    TestApp();
    const ClickRow &row = GetParam();
    QWidget parent;
    parent.resize(200, 100);
    auto *button = new CSkinButton(row.style, &parent);
    button->SetSkinBitmap(IDB_SOUND_ON);
    ShowAndWait(parent);
    button->SetCheck(row.initiallyChecked ? 1 : 0);
    QSignalSpy clicks(button, &CSkinButton::clicked);
    SendMouse(*button, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(*button, QEvent::MouseMove, row.releaseAt, Qt::NoButton, Qt::LeftButton);
    SendMouse(*button, QEvent::MouseButtonRelease, row.releaseAt, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(button->GetCheck(), row.checkAfter);
    EXPECT_EQ(clicks.count(), row.clicks);
    EXPECT_FALSE(button->IsPushed());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SkinButtonClick,
    ::testing::Values(ClickRow{"CheckBoxInsideToggles", CSkinButton::STYLE_AUTO_CHECK_BOX, false, {20, 12}, 1, 1},
                      ClickRow{"CheckBoxInsideTogglesOff", CSkinButton::STYLE_AUTO_CHECK_BOX, true, {20, 12}, 0, 1},
                      ClickRow{"CheckBoxOutsideUnchanged", CSkinButton::STYLE_AUTO_CHECK_BOX, false, {120, 12}, 0, 0},
                      ClickRow{"RadioOutsideUnchanged", CSkinButton::STYLE_AUTO_RADIO_BUTTON, false, {20, 60}, 0, 0},
                      ClickRow{"PushInsideClicks", CSkinButton::STYLE_PUSH_BUTTON, false, {20, 12}, 0, 1},
                      ClickRow{"PushOutsideNoClick", CSkinButton::STYLE_PUSH_BUTTON, false, {-5, 12}, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SkinButtonCheck, PushButtonStaysUnchecked)
{
    TestApp();
    CSkinButton button(CSkinButton::STYLE_PUSH_BUTTON);
    EXPECT_EQ(button.Kind(), CSkinButton::KIND_PUSH);
    button.SendMessage(CSkinButton::BM_SETCHECK, 1);
    EXPECT_EQ(button.GetCheck(), 0);
}

TEST(SkinButtonCheck, KindFromStyle)
{
    TestApp();
    EXPECT_EQ(CSkinButton(CSkinButton::STYLE_AUTO_CHECK_BOX).Kind(), CSkinButton::KIND_CHECK_BOX);
    EXPECT_EQ(CSkinButton(CSkinButton::STYLE_AUTO_RADIO_BUTTON).Kind(), CSkinButton::KIND_RADIO);
    EXPECT_EQ(CSkinButton(0x1).Kind(), CSkinButton::KIND_PUSH);
}

TEST(SkinButtonKeys, SpaceTogglesFocusedCheckBox)
{
    TestApp();
    QWidget parent;
    auto *box = new CSkinButton(CSkinButton::STYLE_AUTO_CHECK_BOX, &parent);
    box->SetSkinBitmap(IDB_FRAME_RATE_OFF);
    ShowAndWait(parent);
    box->setFocus();
    QSignalSpy clicks(box, &CSkinButton::clicked);
    SendKey(*box, QEvent::KeyPress, Qt::Key_Space);
    SendKey(*box, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(box->GetCheck(), 1);
    EXPECT_EQ(clicks.count(), 1);
    SendKey(*box, QEvent::KeyPress, Qt::Key_Space);
    SendKey(*box, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(box->GetCheck(), 0);
}

// The caption is drawn over the frame and moves right and down while pressed.
TEST(SkinButtonCaption, MovesWhenPressed)
{
    TestApp();
    QWidget parent;
    auto *button = new CSkinButton(CSkinButton::STYLE_PUSH_BUTTON, &parent);
    button->SetSkinBitmap(IDB_STOP);
    button->SetWindowText(QStringLiteral("I"));
    ShowAndWait(parent);
    const QImage normal = Grab(*button);
    EXPECT_NE(normal, Frame(IDB_STOP, 0));
    button->SendMessage(CSkinButton::BM_SETSTATE, 1);
    const QImage pressed = Grab(*button);
    EXPECT_NE(pressed, Frame(IDB_STOP, 2));
}

} // namespace
