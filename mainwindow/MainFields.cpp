// Fields with handlers of their own: the one-hot and split selectors, tone
// control, the status read-back and the notch filters.
#include "codec/CompositeFields.h"
#include "codec/NotchCalculator.h"
#include "mainwindow/Main.h"
#include "text/NumberText.h"
#include "ui_Main.h"

namespace {
constexpr int StatusRegister = 0x4D;
// A status bit that changes at every read would re-run the box's handler for
// ever; a few re-reads are plenty for a register that settles.
constexpr int MaxStatusReruns = 8;
}  // namespace

void TForm1::cbCMSChange()
{
    WriteRegister(0x4A, evm::CmsRegisterValue(RegShadow[0x4A - FirstCodecRegister], ui->cbCMS->currentIndex()));
}

void TForm1::cbHPFChange()
{
    WriteRegister(0x51, evm::HpfRegisterValue(RegShadow[0x51 - FirstCodecRegister], ui->cbHPF->currentIndex()));
}

void TForm1::cbPG12Change()
{
    const evm::PgRegisterValues values = evm::PgRegisters(ui->cbPG1->currentIndex(), ui->cbPG2->currentIndex());
    WriteRegister(0x7C, values.reg7C);
    WriteRegister(0x5A, values.reg5A);
}

void TForm1::cToneControlClick()
{
    const bool on = ui->cToneControl->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(ui->BassEdit), static_cast<QWidget*>(ui->MidEdit),
                             static_cast<QWidget*>(ui->TrebleEdit), static_cast<QWidget*>(ui->BassTrack),
                             static_cast<QWidget*>(ui->MidTrack), static_cast<QWidget*>(ui->TrebleTrack),
                             static_cast<QWidget*>(ui->cLPAE)})
        control->setEnabled(on);
    if (on) {
        WriteRegister(0x5C, (ui->cLPAE->isChecked() ? 0x80 : 0) | ((ui->BassTrack->value() + 15) & 0x1F));
        WriteRegister(0x5D, (ui->MidTrack->value() + 15) & 0x1F);
        WriteRegister(0x5E, (ui->TrebleTrack->value() + 15) & 0x1F);
    } else {
        WriteRegister(0x5C, 0);
        WriteRegister(0x5D, 0);
        WriteRegister(0x5E, 0);
    }
}

void TForm1::StatusClick(QCheckBox* sender)
{
    const uint8_t status = ReadRegister(StatusRegister);
    const bool checked = (status & sender->property("Tag").toInt()) != 0;
    if (m_statusDepth >= MaxStatusReruns) {
        // Show the last read without running the handler yet again.
        const QSignalBlocker quiet(sender);
        sender->setChecked(checked);
        return;
    }
    ++m_statusDepth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_statusDepth};
    sender->setChecked(checked);
}

void TForm1::btnStatusReadClick()
{
    const uint8_t status = ReadRegister(StatusRegister);
    const struct {
        QCheckBox* box;
        int bit;
    } boxes[] = {{ui->rbHPDP, 7}, {ui->rdSTHC, 4}, {ui->rdSTHL, 2}, {ui->rdSTHR, 3}, {ui->rdSTSL, 0}, {ui->rdSTSR, 1}};
    for (const auto& b : boxes)
        b.box->setChecked(((status >> b.bit) & 1) != 0);
}

void TForm1::loadNotchFilter(QLineEdit* a1, QLineEdit* a2, int firstRegister, int updateBit)
{
    // Each byte converts the text afresh, so a bad a2 stops after a1's two writes.
    WriteRegister(firstRegister, evm::StrToInt(a1->text()) & 0xFF);
    WriteRegister(firstRegister + 1, (evm::StrToInt(a1->text()) & 0xFF00) >> 8);
    WriteRegister(firstRegister + 2, evm::StrToInt(a2->text()) & 0xFF);
    WriteRegister(firstRegister + 3, (evm::StrToInt(a2->text()) & 0xFF00) >> 8);
    WriteRegister(0x60, RegShadow[0x60 - FirstCodecRegister] | updateBit);
}

void TForm1::bNFilter1Click() { loadNotchFilter(ui->NF1A1, ui->NF1A2, 0x61, 0x10); }

void TForm1::bNFilter2Click() { loadNotchFilter(ui->NF2A1, ui->NF2A2, 0x65, 0x20); }

void TForm1::calculateNotch(QLineEdit* a1, QLineEdit* a2)
{
    // Each text is read just before the step that uses it, so the first failing
    // step decides the error: an overflow of fc times 2*pi comes before a bad Fs
    // text, and a division by Fs = 0 before a bad bandwidth text.
    const double f0Angle = evm::TimesTwoPi(evm::StrToFloat(ui->edF0->text()));
    const double w0 = evm::OverSamplingFrequency(f0Angle, evm::StrToFloat(ui->edFs->text()));
    const double fbAngle = evm::TimesTwoPi(evm::StrToFloat(ui->edFb->text()));
    const double wb = evm::OverSamplingFrequency(fbAngle, evm::StrToFloat(ui->edFs->text()));
    const evm::NotchCoefficients result = evm::NotchFromAngles(w0, wb);
    // Both texts are made before either edit changes, so an error leaves both alone.
    const QString a1Text = evm::CoefficientText(result.a1);
    const QString a2Text = evm::CoefficientText(result.a2);
    a1->setText(a1Text);
    a2->setText(a2Text);
}

void TForm1::btnCalc1Click() { calculateNotch(ui->NF1A1, ui->NF1A2); }

void TForm1::btnCalc2Click() { calculateNotch(ui->NF2A1, ui->NF2A2); }
