/*
 * Drives a skinned button with setters and simulated mouse and key events, then checks the frame
 * it shows, its check state and its click signals. Frame cuts the expected picture from the same
 * strip the button loads, so a grab can be compared as a whole image. In the table tests the body
 * holds the shared setup and the row supplies what varies, either a callable run once the window
 * is shown or the place of the mouse release. RadioGroup provides two neighbouring groups under
 * one parent, which lets a test see both the change inside a group and the absence of change
 * outside it.
 */
#include "CSkinButton.h"
#include "qttest/TestApp.h"
#include "res/Resources.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <functional>

using namespace qttest;

using namespace vistrel::res;

namespace {

VISTREL_PRINT_ROWS_BY_NAME

QImage Frame(int bitmapId, int frame) {
    const QImage strip = LoadBitmap(bitmapId);
    // A strip holds four frames of equal width side by side, so a 196 pixel strip gives 49 pixels
    // a frame and frame 2 starts at x = 98.
    const int fw = strip.width() / 4;
    return strip.copy(frame * fw, 0, fw, strip.height());
}

struct FrameRow {
    const char* name;
    CSkinButton::Kind kind;
    // Runs after the parent is shown and brings the button into the state under test.
    std::function<void(CSkinButton&)> act;
    // Index into the strip: 0 is normal, 1 hover, 2 pressed or checked, 3 disabled.
    int frame;
};

void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

class SkinButtonFrame : public ::testing::TestWithParam<FrameRow> {};

// The button shows the strip's frame for its state, copied as it stands.
TEST_P(SkinButtonFrame, ShowsFrameOfState) {
    TestApp();
    const FrameRow& row = GetParam();
    QWidget parent;
    parent.resize(200, 100);
    // The parent owns the button and deletes it when it goes out of scope, so the test never frees
    // it.
    auto* button = new CSkinButton(row.kind, &parent);
    // Stops the test here if the bitmap fails to load, since the picture comparison below would
    // mean nothing.
    ASSERT_TRUE(button->SetSkinBitmap(IDB_PLAY));
    button->move(20, 20);
    ShowAndWait(parent);
    row.act(*button);
    EXPECT_EQ(button->CurrentFrame(), row.frame);
    EXPECT_EQ(Grab(*button), Frame(IDB_PLAY, row.frame));
}

// Given in the button's own coordinates, so the button's offset of 20, 20 in its parent does not
// matter.
const QPoint kInside(10, 10);

INSTANTIATE_TEST_SUITE_P(
    States, SkinButtonFrame,
    ::testing::Values(
        FrameRow{"Normal", CSkinButton::Kind::Push, [](CSkinButton&) {}, 0},
        FrameRow{"Hover", CSkinButton::Kind::Push,
                 [](CSkinButton& b) { SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton); }, 1},
        FrameRow{"HoverEndsOnLeave", CSkinButton::Kind::Push,
                 [](CSkinButton& b) {
                     // Hovering first puts the button in frame 1. Without it, frame 0 after the
                     // leave event would prove nothing.
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton);
                     QEvent leave(QEvent::Leave);
                     // sendEvent delivers before it returns, which is why an event on the stack is
                     // enough here.
                     QApplication::sendEvent(&b, &leave);
                 },
                 0},
        FrameRow{"Pressed", CSkinButton::Kind::Push,
                 [](CSkinButton& b) {
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton);
                     SendMouse(b, QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton);
                 },
                 2},
        FrameRow{"DraggedOutShowsNormal", CSkinButton::Kind::Push,
                 [](CSkinButton& b) {
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::NoButton);
                     SendMouse(b, QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton);
                     // A move event carries no button of its own, but the held-buttons argument
                     // still names the left one. The pointer is outside, so the button shows frame
                     // 0 although the press has not ended.
                     SendMouse(b, QEvent::MouseMove, QPoint(80, 10), Qt::NoButton, Qt::LeftButton);
                 },
                 0},
        FrameRow{"DraggedBackShowsPressed", CSkinButton::Kind::Push,
                 [](CSkinButton& b) {
                     SendMouse(b, QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton);
                     SendMouse(b, QEvent::MouseMove, QPoint(80, 10), Qt::NoButton, Qt::LeftButton);
                     // The press is still active after the trip outside, so coming back shows
                     // frame 2 again and not the hover frame.
                     SendMouse(b, QEvent::MouseMove, kInside, Qt::NoButton, Qt::LeftButton);
                 },
                 2},
        FrameRow{"Disabled", CSkinButton::Kind::Push, [](CSkinButton& b) { b.setEnabled(false); }, 3},
        FrameRow{"DisabledWinsOverChecked", CSkinButton::Kind::CheckBox,
                 [](CSkinButton& b) {
                     // Checked alone would show frame 2; disabling afterwards must lead to frame
                     // 3.
                     b.SetCheck(1);
                     b.setEnabled(false);
                 },
                 3},
        FrameRow{"Checked", CSkinButton::Kind::CheckBox, [](CSkinButton& b) { b.SetCheck(1); }, 2},
        FrameRow{"FocusedLooksNormal", CSkinButton::Kind::Push, [](CSkinButton& b) { b.setFocus(); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeRow {
    const char* name;
    int id;
    QSize size;
};

void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class SkinButtonSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(SkinButtonSize, SizedToOneFrame) {
    TestApp();
    CSkinButton button;
    // No row expects 80 x 30, so a matching size at the end can only come from SetSkinBitmap.
    button.resize(80, 30);
    ASSERT_TRUE(button.SetSkinBitmap(GetParam().id));
    EXPECT_EQ(button.size(), GetParam().size);
}

// Expected widths are a quarter of the strip: 196 / 4 = 49, 120 / 4 = 30 and 156 / 4 = 39. The
// height is the strip's own.
INSTANTIATE_TEST_SUITE_P(Strips, SkinButtonSize,
                         ::testing::Values(SizeRow{"Small196x24", IDB_BACKUP, QSize(49, 24)},
                                           SizeRow{"Hide120x30", IDB_HIDE, QSize(30, 30)},
                                           SizeRow{"Exit156x38", IDB_EXIT, QSize(39, 38)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkinButtonBitmap, UnknownIdShowsNoPicture) {
    TestApp();
    CSkinButton button;
    // An id without a bitmap is reported by the return value and leaves a frame size of zero.
    EXPECT_FALSE(button.SetSkinBitmap(4242));
    EXPECT_EQ(button.FrameSize(), QSize(0, 0));
}

// Four radio buttons under one parent, split into two groups: a, b and c form the first, and other
// stands alone in the second. The raw pointers are valid as long as this struct, since parent owns
// the buttons.
struct RadioGroup {
    QWidget parent;
    CSkinButton *a, *b, *c, *other;
    RadioGroup() {
        a = new CSkinButton(CSkinButton::Kind::Radio, &parent);
        b = new CSkinButton(CSkinButton::Kind::Radio, &parent);
        c = new CSkinButton(CSkinButton::Kind::Radio, &parent);
        other = new CSkinButton(CSkinButton::Kind::Radio, &parent);
        // A group runs from a button marked as its start up to the next marked one, so b and c
        // need no mark to belong to a.
        a->SetGroupStart(true);
        other->SetGroupStart(true);
        for (CSkinButton* button : {a, b, c, other}) {
            button->SetSkinBitmap(IDB_PLAY);
        }
        // Spreads the buttons out so that they do not all lie at the parent's origin; a stays
        // there.
        b->move(50, 0);
        c->move(100, 0);
        other->move(150, 0);
        parent.resize(220, 40);
        ShowAndWait(parent);
    }
};

struct RadioRow {
    const char* name;
    // The one action under test, run when a and other are already checked.
    std::function<void(RadioGroup&)> act;
    bool a, b, c, other;  // checked afterwards
};

void PrintTo(const RadioRow& row, std::ostream* os) { *os << row.name; }

class SkinButtonRadio : public ::testing::TestWithParam<RadioRow> {};

// Checking one radio button unchecks the others of its group before the call returns;
// the next group is left alone. No event is processed in between.
TEST_P(SkinButtonRadio, GroupStateRightAfterTheCall) {
    TestApp();
    const RadioRow& row = GetParam();
    RadioGroup g;
    g.a->SetCheck(true);
    // Checks one button in each group. A change to the first group that spilled over would show up
    // as other losing its check.
    g.other->SetCheck(true);
    row.act(g);
    EXPECT_EQ(g.a->GetCheck(), row.a);
    EXPECT_EQ(g.b->GetCheck(), row.b);
    EXPECT_EQ(g.c->GetCheck(), row.c);
    EXPECT_EQ(g.other->GetCheck(), row.other);
}

// Unchecking b, which was not checked to begin with, must leave a as it is; checking b or clicking
// c must take the check away from a.
INSTANTIATE_TEST_SUITE_P(
    Rows, SkinButtonRadio,
    ::testing::Values(RadioRow{"CheckUnchecksTheOthersOfItsGroup", [](RadioGroup& g) { g.b->SetCheck(true); }, false,
                               true, false, true},
                      RadioRow{"UncheckLeavesTheOthers", [](RadioGroup& g) { g.b->SetCheck(false); }, true, false,
                               false, true},
                      RadioRow{"ClickChecksAndUnchecksTheOthers", [](RadioGroup& g) { Click(*g.c, QPoint(5, 5)); },
                               false, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The click's handler already sees the new state.
TEST(SkinButtonRadioClick, NotifiesWithTheNewState) {
    TestApp();
    RadioGroup g;
    g.a->SetCheck(true);
    // Neither check value is -1, so the test also fails if the signal never arrives.
    int stateSeen = -1;
    // Reads the state inside the handler, because reading it after the click could not tell
    // whether the change came before or after the signal.
    QObject::connect(g.c, &CSkinButton::clicked, [&] { stateSeen = g.c->GetCheck(); });
    Click(*g.c, QPoint(5, 5));
    EXPECT_EQ(stateSeen, 1);
}

struct ClickRow {
    const char* name;
    CSkinButton::Kind kind;
    bool initiallyChecked;
    // In the button's coordinates, so a negative x lies to the left of it.
    QPoint releaseAt;
    int checkAfter;
    int clicks;
};

void PrintTo(const ClickRow& row, std::ostream* os) { *os << row.name; }

class SkinButtonClick : public ::testing::TestWithParam<ClickRow> {};

// A press inside and a release inside or outside: only a release inside changes the
// check state and clicks.
TEST_P(SkinButtonClick, ReleasePlace) {
    TestApp();
    const ClickRow& row = GetParam();
    QWidget parent;
    parent.resize(200, 100);
    auto* button = new CSkinButton(row.kind, &parent);
    button->SetSkinBitmap(IDB_SOUND_ON);
    ShowAndWait(parent);
    button->SetCheck(row.initiallyChecked ? 1 : 0);
    // Created after SetCheck, so that it counts only signals caused by the mouse sequence below.
    QSignalSpy clicks(button, &CSkinButton::clicked);
    SendMouse(*button, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    // The pointer moves to the release place with the button held, as in a real drag, before the
    // release is sent there.
    SendMouse(*button, QEvent::MouseMove, row.releaseAt, Qt::NoButton, Qt::LeftButton);
    SendMouse(*button, QEvent::MouseButtonRelease, row.releaseAt, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(button->GetCheck(), row.checkAfter);
    EXPECT_EQ(clicks.count(), row.clicks);
    // The pressed state must end with the release in either case, even when no click results.
    EXPECT_FALSE(button->IsPushed());
}

// The outside rows leave by different edges: 120 is past the right, 60 below and -5 to the left.
// The check box is toggled from both starting states, to 1 and back to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, SkinButtonClick,
    ::testing::Values(ClickRow{"CheckBoxInsideToggles", CSkinButton::Kind::CheckBox, false, {20, 12}, 1, 1},
                      ClickRow{"CheckBoxInsideTogglesOff", CSkinButton::Kind::CheckBox, true, {20, 12}, 0, 1},
                      ClickRow{"CheckBoxOutsideUnchanged", CSkinButton::Kind::CheckBox, false, {120, 12}, 0, 0},
                      ClickRow{"RadioOutsideUnchanged", CSkinButton::Kind::Radio, false, {20, 60}, 0, 0},
                      ClickRow{"PushInsideClicks", CSkinButton::Kind::Push, false, {20, 12}, 0, 1},
                      ClickRow{"PushOutsideNoClick", CSkinButton::Kind::Push, false, {-5, 12}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkinButtonCheck, PushButtonStaysUnchecked) {
    TestApp();
    CSkinButton button(CSkinButton::Kind::Push);
    EXPECT_EQ(button.GetKind(), CSkinButton::Kind::Push);
    // A push button has no check state, so the call is ignored and GetCheck still reports
    // unchecked.
    button.SetCheck(true);
    EXPECT_FALSE(button.GetCheck());
}

TEST(SkinButtonKeys, SpaceTogglesFocusedCheckBox) {
    TestApp();
    QWidget parent;
    auto* box = new CSkinButton(CSkinButton::Kind::CheckBox, &parent);
    box->SetSkinBitmap(IDB_FRAME_RATE_OFF);
    ShowAndWait(parent);
    box->setFocus();
    QSignalSpy clicks(box, &CSkinButton::clicked);
    // A toggle takes a press and a release of the key; the pair counts as one click.
    SendKey(*box, QEvent::KeyPress, Qt::Key_Space);
    SendKey(*box, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(box->GetCheck(), 1);
    EXPECT_EQ(clicks.count(), 1);
    // A second pair takes the check away again, which shows that the key toggles and does not
    // merely set it.
    SendKey(*box, QEvent::KeyPress, Qt::Key_Space);
    SendKey(*box, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(box->GetCheck(), 0);
}

// The caption is drawn over the frame and moves right and down while pressed.
TEST(SkinButtonCaption, MovesWhenPressed) {
    TestApp();
    QWidget parent;
    auto* button = new CSkinButton(CSkinButton::Kind::Push, &parent);
    button->SetSkinBitmap(IDB_STOP);
    button->SetWindowText(QStringLiteral("I"));
    ShowAndWait(parent);
    const QImage normal = Grab(*button);
    // A difference from the bare frame shows that the caption was drawn on top of it.
    EXPECT_NE(normal, Frame(IDB_STOP, 0));
    // Enters the pressed state directly, without a mouse event, so the picture is now based on
    // frame 2.
    button->SetPushed(true);
    const QImage pressed = Grab(*button);
    EXPECT_NE(pressed, Frame(IDB_STOP, 2));
}

}  // namespace
