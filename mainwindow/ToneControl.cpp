/*
 * Reacts to the tone control check box. It enables or disables the tone sliders, their edits and
 * the pre-gain box. Then it rewrites every register bound to a tone slider in the FieldBinder.
 * When the switch is on, each register gets the value for its slider's position, with the pre-gain
 * field set when that box is checked and shares the register. When it is off, each register is
 * written as zero.
 */
#include "mainwindow/ToneControl.h"

#include "core/BoardSession.h"
#include "core/Fields.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/FieldBinder.h"
#include "ui_Main.h"

namespace {
// A register's value with one of its fields set to `value`, by the field's codec.
int withField(const evm::FieldInfo& field, int value, int registerValue)
{
    // The codec writes the field into a register read as registerValue, and the first write's
    // value is that register with the field merged in.
    return evm::FieldCodec::writes(field, value, [registerValue](int) { return registerValue; }).front().value;
}
}  // namespace

ToneControl::ToneControl(const WindowParts& parts, const FieldBinder* binder, QObject* parent)
    : QObject(parent), m_parts(parts), m_binder(binder)
{
    EventRules::onCheckBoxClick(m_parts.ui->cToneControl, [this] { switched(); });
}

void ToneControl::switched()
{
    Ui::TForm1* ui = m_parts.ui;
    const bool on = ui->cToneControl->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(ui->BassEdit), static_cast<QWidget*>(ui->MidEdit),
                             static_cast<QWidget*>(ui->TrebleEdit), static_cast<QWidget*>(ui->BassTrack),
                             static_cast<QWidget*>(ui->MidTrack), static_cast<QWidget*>(ui->TrebleTrack),
                             static_cast<QWidget*>(ui->cLPAE)})
        control->setEnabled(on);
    // The three tone registers are written whole; the bass register also carries cLPAE.
    const evm::FieldInfo& preGain = *evm::FindFieldById(ui->cLPAE->objectName());
    for (const auto& slider : m_binder->sliders()) {
        const evm::FieldInfo& tone = slider->field();
        if (tone.type != evm::FieldType::ToneSlider)
            continue;
        int value = 0;
        if (on) {
            value = evm::FieldCodec::valueAtSliderPosition(tone, slider->track()->value());
            // Only the register that holds the pre-gain field gets it, and only when the box is
            // checked, so the other tone registers are written with the slider value alone.
            if (tone.reg() == preGain.reg() && ui->cLPAE->isChecked())
                value = withField(preGain, 1, value);
        }
        m_parts.session->writeRegister(tone.reg(), value);
    }
}
