// Fields with handlers of their own: the one-hot and split selectors, tone
// control, the status read-back and the notch filters.
#include "codec/NotchCalculator.h"
#include "core/Fields.h"
#include "core/RegisterMap.h"
#include "mainwindow/Main.h"
#include "text/NumberText.h"
#include "ui_Main.h"

namespace {
// Which register and bits a control's field holds: the register map's word.
const evm::RegisterField& fieldOf(const QObject* control) { return *evm::FindField(control->objectName()); }

// An item the list does not have clears the field.
void writeCodedList(TForm1& form, QComboBox* list)
{
    const evm::FieldInfo& f = *evm::FindFieldById(list->objectName());
    form.writeField(list, evm::FieldCodec::valueOfItem(f, list->currentIndex()));
}

// A status bit that changes at every read would re-run the box's handler for
// ever; a few re-reads are plenty for a register that settles.
constexpr int MaxStatusReruns = 8;
}  // namespace

void TForm1::cbCMSChange() { writeCodedList(*this, ui->cbCMS); }

void TForm1::cbHPFChange() { writeCodedList(*this, ui->cbHPF); }

void TForm1::cbPG12Change()
{
    const evm::SplitListWrites w = evm::SplitListRegisterValues(fieldOf(ui->cbPG1), ui->cbPG1->currentIndex(),
                                                                fieldOf(ui->cbPG2), ui->cbPG2->currentIndex());
    WriteRegister(w.lowRegister, w.lowValue);
    WriteRegister(w.highRegister, w.highValue);
}

void TForm1::cToneControlClick()
{
    const bool on = ui->cToneControl->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(ui->BassEdit), static_cast<QWidget*>(ui->MidEdit),
                             static_cast<QWidget*>(ui->TrebleEdit), static_cast<QWidget*>(ui->BassTrack),
                             static_cast<QWidget*>(ui->MidTrack), static_cast<QWidget*>(ui->TrebleTrack),
                             static_cast<QWidget*>(ui->cLPAE)})
        control->setEnabled(on);
    // The three tone registers are written whole; the bass register also carries cLPAE.
    for (const TrackBinding& row : {TrackTable[8], TrackTable[9], TrackTable[10]}) {
        int value = 0;
        if (on) {
            value = (row.Track->value() - row.Offset) & 0x1F;
            const evm::RegisterField& preGain = fieldOf(ui->cLPAE);
            if (row.Register == preGain.reg && ui->cLPAE->isChecked())
                value |= preGain.mask();
        }
        WriteRegister(row.Register, value);
    }
}

void TForm1::StatusClick(QCheckBox* sender)
{
    const uint8_t status = ReadRegister(fieldOf(sender).reg);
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
    const uint8_t status = ReadRegister(fieldOf(ui->rbHPDP).reg);
    for (QCheckBox* box : {ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR})
        box->setChecked(fieldOf(box).valueIn(status) != 0);
}

void TForm1::loadNotchFilter(QLineEdit* a1, QLineEdit* a2, QPushButton* update)
{
    // A bad a2 stops after a1's two writes.
    for (QLineEdit* edit : {a1, a2})
        writeField(edit, static_cast<int>(evm::StrToInt(edit->text())));
    writeField(update, 1);
}

void TForm1::bNFilter1Click() { loadNotchFilter(ui->NF1A1, ui->NF1A2, ui->bNFilter1); }

void TForm1::bNFilter2Click() { loadNotchFilter(ui->NF2A1, ui->NF2A2, ui->bNFilter2); }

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
