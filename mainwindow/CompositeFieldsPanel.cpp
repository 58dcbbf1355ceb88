/*
 * Connects the coded lists and the two split lists to writes on the board session. For a coded
 * list, evm::FieldCodec turns the chosen index into its field's value. A change to either split
 * list recomputes the two registers they share from both indexes and writes both. refresh sets
 * only the split lists from the session's image.
 */
#include "mainwindow/CompositeFieldsPanel.h"

#include "core/BoardSession.h"
#include "core/Fields.h"
#include "core/RegisterMap.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/FieldBinding.h"
#include "ui_Main.h"

namespace {
// Which register and bits a control's field holds: the register map's word.
const evm::RegisterField& registerFieldOf(const QObject* control) { return *evm::FindField(control->objectName()); }
}  // namespace

CompositeFieldsPanel::CompositeFieldsPanel(const WindowParts& parts, QObject* parent) : QObject(parent), m_parts(parts)
{
    using EventRules::onListChange;
    Ui::TForm1* ui = m_parts.ui;
    for (QComboBox* list : {ui->cbPG1, ui->cbPG2})
        m_splitLists.emplace_back(list, evm::FindFieldById(list->objectName()));
    onListChange(ui->cbCMS, [this, list = ui->cbCMS] { codedListChanged(list); });
    onListChange(ui->cbHPF, [this, list = ui->cbHPF] { codedListChanged(list); });
    onListChange(ui->cbPG1, [this] { splitListChanged(); });
    onListChange(ui->cbPG2, [this] { splitListChanged(); });
}

// An item the list does not have clears the field.
void CompositeFieldsPanel::codedListChanged(QComboBox* list)
{
    const evm::FieldInfo& f = *evm::FindFieldById(list->objectName());
    WriteField(*m_parts.session, f, evm::FieldCodec::valueOfItem(f, list->currentIndex()));
}

void CompositeFieldsPanel::splitListChanged()
{
    Ui::TForm1* ui = m_parts.ui;
    // Both lists are read together because their bits are packed into the same two registers; the
    // low register is written before the high one.
    const evm::SplitListWrites w = evm::SplitListRegisterValues(registerFieldOf(ui->cbPG1), ui->cbPG1->currentIndex(),
                                                                registerFieldOf(ui->cbPG2), ui->cbPG2->currentIndex());
    m_parts.session->writeRegister(w.lowRegister, w.lowValue);
    m_parts.session->writeRegister(w.highRegister, w.highValue);
}

void CompositeFieldsPanel::refresh()
{
    for (const auto& [list, field] : m_splitLists)
        list->setCurrentIndex(FieldValueInImage(*m_parts.session, *field));
}
