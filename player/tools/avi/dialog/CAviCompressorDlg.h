#pragma once
// The compressor choice: a dialog listing the compressors AVI can hold, with the key-frame
// interval and the quality. Confirming stores the choice in the process-wide options.
#include "AviCompressOptions.h"

#include <QDialog>

class QComboBox;
class QSpinBox;
class QDialogButtonBox;

class CAviCompressorDlg : public QDialog {
public:
    explicit CAviCompressorDlg(QWidget* owner, const AviCompressOptions& options);

    // The options as the controls show them (the given options with the user's changes).
    AviCompressOptions ChosenOptions() const;

    QComboBox* CompressorList() const { return m_compressors; }
    QSpinBox* KeyFrameBox() const { return m_keyFrames; }
    QSpinBox* QualityBox() const { return m_quality; }
    QDialogButtonBox* Buttons() const { return m_buttons; }

private:
    AviCompressOptions m_options;
    QComboBox* m_compressors;
    QSpinBox* m_keyFrames;
    QSpinBox* m_quality;
    QDialogButtonBox* m_buttons;
};

// Shows the dialog modally over `owner`; true (and the options changed) when the user confirmed.
bool ChooseAviCompressor(QWidget* owner);
