/*
 * Shows a compressor picker and turns its controls back into AviCompressOptions. The constructor
 * fills the controls from the given options and keeps a copy; ChosenOptions lays the control
 * values over that copy, so bytesPerSecond, which has no control, passes through unchanged.
 * ChooseAviCompressor joins the dialog to the process-wide options.
 */
#include "CAviCompressorDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

CAviCompressorDlg::CAviCompressorDlg(QWidget* owner, const AviCompressOptions& options)
    : QDialog(owner), m_options(options) {
    setWindowTitle(QStringLiteral("Video Compression"));
    m_compressors = new QComboBox(this);
    for (const AviCompressor& c : AvailableAviCompressors()) {
        m_compressors->addItem(QString::fromUtf8(c.description), QVariant::fromValue<uint>(c.fourcc));
        // If the given compressor is not listed, the combo box keeps its first item selected, and
        // ChosenOptions returns that one.
        if (c.fourcc == options.compressor) m_compressors->setCurrentIndex(m_compressors->count() - 1);
    }
    m_keyFrames = new QSpinBox(this);
    m_keyFrames->setRange(0, 600);
    m_keyFrames->setValue(static_cast<int>(options.keyFrameEvery));
    m_quality = new QSpinBox(this);
    m_quality->setRange(0, 100);
    // The box works in percent: 7550 shows as 75 and comes back as 7500.
    m_quality->setValue(static_cast<int>(std::min<std::uint32_t>(options.quality, 10000) / 100));
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Compressor:"), m_compressors);
    form->addRow(QStringLiteral("Key frame every (frames):"), m_keyFrames);
    form->addRow(QStringLiteral("Quality:"), m_quality);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_buttons);
}

AviCompressOptions CAviCompressorDlg::ChosenOptions() const {
    AviCompressOptions chosen = m_options;
    // An empty list has index -1 and leaves the given compressor in place.
    if (m_compressors->currentIndex() >= 0) chosen.compressor = m_compressors->currentData().toUInt();
    chosen.keyFrameEvery = static_cast<std::uint32_t>(m_keyFrames->value());
    chosen.quality = static_cast<std::uint32_t>(m_quality->value()) * 100;
    chosen.flags = AVI_COMPRESSF_VALID;
    return chosen;
}

bool ChooseAviCompressor(QWidget* owner) {
    CAviCompressorDlg dialog(owner, GetAviCompressOptions());
    if (dialog.exec() != QDialog::Accepted) return false;
    SetAviCompressOptions(dialog.ChosenOptions());
    return true;
}
