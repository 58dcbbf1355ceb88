#include "mainwindow/NotchPanel.h"

#include "codec/NotchCalculator.h"
#include "core/BoardSession.h"
#include "core/Fields.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/FieldBinding.h"
#include "text/NumberText.h"
#include "ui_Main.h"

namespace {
const evm::FieldInfo& fieldOf(const QObject* control) { return *evm::FindFieldById(control->objectName()); }
}  // namespace

NotchPanel::NotchPanel(const WindowParts& parts, QObject* parent) : QObject(parent), m_parts(parts)
{
    using EventRules::guarded;
    Ui::TForm1* ui = m_parts.ui;
    for (QLineEdit* edit : {ui->NF1A1, ui->NF1A2, ui->NF2A1, ui->NF2A2})
        m_coefficients.emplace_back(edit, &fieldOf(edit));
    connect(ui->bNFilter1, &QPushButton::clicked, this,
            guarded([this, ui] { loadFilter(ui->NF1A1, ui->NF1A2, ui->bNFilter1); }));
    connect(ui->bNFilter2, &QPushButton::clicked, this,
            guarded([this, ui] { loadFilter(ui->NF2A1, ui->NF2A2, ui->bNFilter2); }));
    connect(ui->btnCalc1, &QPushButton::clicked, this, guarded([this, ui] { calculate(ui->NF1A1, ui->NF1A2); }));
    connect(ui->btnCalc2, &QPushButton::clicked, this, guarded([this, ui] { calculate(ui->NF2A1, ui->NF2A2); }));
}

void NotchPanel::refresh()
{
    // Each coefficient's low byte is in its first register, the high byte in the next.
    for (const auto& [edit, field] : m_coefficients)
        edit->setText(evm::FieldCodec::text(*field, FieldValueInImage(*m_parts.session, *field)));
}

void NotchPanel::loadFilter(QLineEdit* a1, QLineEdit* a2, QPushButton* update)
{
    // A bad a2 stops after a1's two writes.
    for (QLineEdit* edit : {a1, a2})
        WriteField(*m_parts.session, fieldOf(edit), static_cast<int>(evm::StrToInt(edit->text())));
    WriteField(*m_parts.session, fieldOf(update), 1);
}

void NotchPanel::calculate(QLineEdit* a1, QLineEdit* a2)
{
    Ui::TForm1* ui = m_parts.ui;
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
