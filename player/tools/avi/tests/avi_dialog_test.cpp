/*
 * Drives the modal compressor dialog without a user. ChooseAviCompressor blocks until the dialog
 * closes, so AnswerDialog posts its answer beforehand through a CallWindow and the dialog's own
 * event loop runs it. The test checks the preselected defaults, then a cancelled and a confirmed
 * choice.
 */
#include "CAviCompressorDlg.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>

#include "platform/MessageWindow.h"

namespace {

// Runs calls posted to it once the event loop turns, here the dialog's modal loop.
class CallWindow : public platform::MessageWindow {
public:
    // Runs while a virtual call still reaches this class's WindowProc; in the base destructor it
    // no longer would.
    ~CallWindow() override { DetachMessages(); }

protected:
    platform::LResult WindowProc(platform::MessageId, platform::WParam, platform::LParam) override { return 0; }
};

// Answers the modal dialog once it shows: picks `compressor`, then presses OK or Cancel.
void AnswerDialog(CallWindow& window, const QString& compressor, bool confirm) {
    // Captures by copy, since the call runs after AnswerDialog has returned.
    window.PostCall([=] {
        auto* dialog = dynamic_cast<CAviCompressorDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->CompressorList()->setCurrentIndex(dialog->CompressorList()->findText(compressor));
        dialog->QualityBox()->setValue(50);
        dialog->Buttons()->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

}  // namespace

TEST(AviCompressorDialogTest, ConfirmStoresTheChoiceAndCancelKeepsTheOptions) {
    int argc = 1;
    char name[] = "avi_dialog_tests";
    char* argv[] = {name, nullptr};
    // Widgets need a QApplication first, and it refers to argc and argv, which must outlive it.
    QApplication app(argc, argv);

    ResetAviCompressOptions();
    {
        CAviCompressorDlg dialog(nullptr, GetAviCompressOptions());
        EXPECT_EQ(dialog.CompressorList()->currentText(), "Microsoft Video 1");
        EXPECT_EQ(dialog.KeyFrameBox()->value(), 1);
        EXPECT_GE(dialog.CompressorList()->findText("MPEG-4 Part 2"), 0);
    }

    CallWindow answers;
    AnswerDialog(answers, "Motion JPEG", false);
    EXPECT_FALSE(ChooseAviCompressor(nullptr));
    // The answer had already changed the controls, so this shows that Cancel drops them.
    EXPECT_EQ(GetAviCompressOptions(), AviCompressOptions{});
    EXPECT_EQ(GetAviCompressorName(), "Microsoft Video 1");

    AnswerDialog(answers, "Motion JPEG", true);
    EXPECT_TRUE(ChooseAviCompressor(nullptr));
    EXPECT_EQ(GetAviCompressOptions().compressor, MakeFourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(GetAviCompressOptions().quality, 5000u);
    EXPECT_EQ(GetAviCompressorName(), "Motion JPEG");
}
