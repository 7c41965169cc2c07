#include "CAviCompressorDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Answers the modal dialog once it shows: picks `compressor`, then presses OK or Cancel.
void AnswerDialog(const QString& compressor, bool confirm)
{
    QTimer::singleShot(0, [=] {
        auto* dialog = dynamic_cast<CAviCompressorDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->CompressorList()->setCurrentIndex(dialog->CompressorList()->findText(compressor));
        dialog->QualityBox()->setValue(50);
        dialog->Buttons()->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

} // namespace

TEST(AviCompressorDialogTest, ConfirmStoresTheChoiceAndCancelKeepsTheOptions)
{
    int argc = 1;
    char name[] = "avi_dialog_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    ResetAviCompressOptions();
    {
        CAviCompressorDlg dialog(nullptr, GetAviCompressOptions());
        EXPECT_EQ(dialog.CompressorList()->currentText(), "Microsoft Video 1");
        EXPECT_EQ(dialog.KeyFrameBox()->value(), 1);
        EXPECT_GE(dialog.CompressorList()->findText("MPEG-4 Part 2"), 0);
    }

    AnswerDialog("Motion JPEG", false);
    EXPECT_FALSE(ChooseAviCompressor(nullptr));
    EXPECT_EQ(GetAviCompressOptions(), AviCompressOptions{});
    EXPECT_EQ(GetAviCompressorName(), "Microsoft Video 1");

    AnswerDialog("Motion JPEG", true);
    EXPECT_TRUE(ChooseAviCompressor(nullptr));
    EXPECT_EQ(GetAviCompressOptions().compressor, MakeFourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(GetAviCompressOptions().quality, 5000u);
    EXPECT_EQ(GetAviCompressorName(), "Motion JPEG");
}
