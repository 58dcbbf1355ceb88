#include "mainwindow/Prop.h"

#include "codec/Gain.h"
#include "codec/NotchCalculator.h"
#include "core/RegisterMap.h"
#include "mainwindow/Main.h"
#include "mainwindow/RadioGroup.h"
#include "text/NumberText.h"
#include "ui_Main.h"

namespace {

int image(const TForm1& form, int reg) { return form.Board.image(reg); }

}  // namespace

void RefreshControls()
{
    TForm1& form = *Form1;
    Ui::TForm1& ui = *form.ui;
    ui.PageControl1->setFocus();

    // Gain sliders; a position that moves writes its register through the slider's handler.
    for (int i = 0; i <= 7; ++i) {
        const TrackBinding& row = form.TrackTable[i];
        row.Track->setValue((image(form, row.Register) & 0x3F) - row.Offset);
        const int position = row.Track->value();
        row.Edit->setText(row.Offset == 0 ? evm::FormatDb(evm::GainCodeToDb(position)) : evm::IntToStr(position));
    }

    for (const CheckBinding& row : form.CheckTable)
        row.Box->setChecked(((image(form, row.Register) >> row.Bit) & 1) != 0);

    // An index without an item leaves the list empty.
    for (const ComboBinding& row : form.ComboTable)
        row.Box->setCurrentIndex((image(form, row.Register) >> row.Shift) & (0xFF >> (8 - row.Width)));

    for (const RadioBinding& row : form.RadioTable)
        row.Group->setItemIndex((image(form, row.Register) >> row.Bit) & 1);

    // Tone sliders: code 0 means the band is off, shown at the middle.
    for (int i = 8; i <= 10; ++i) {
        const TrackBinding& row = form.TrackTable[i];
        const int code = image(form, row.Register) & 0x1F;
        if (code == 0) {
            row.Track->setValue(0);
            row.Edit->setText(QStringLiteral("0"));
        } else {
            row.Track->setValue(code - 15);
            row.Edit->setText(evm::IntToStr(-row.Track->value()));
        }
    }

    // Each coefficient's low byte is in its first register, the high byte in the next.
    for (QLineEdit* edit : {ui.NF1A1, ui.NF1A2, ui.NF2A1, ui.NF2A2}) {
        const int low = evm::FindField(edit->objectName())->reg;
        edit->setText(evm::CoefficientTextFromBytes(image(form, low), image(form, low + 1)));
    }

    for (QComboBox* list : {ui.cbPG1, ui.cbPG2}) {
        const evm::RegisterField& f = *evm::FindField(list->objectName());
        list->setCurrentIndex(evm::FieldValue(f, image(form, f.reg), image(form, f.highRegister)));
    }
}
