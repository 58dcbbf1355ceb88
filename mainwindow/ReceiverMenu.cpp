/*
 * Connects each receiver menu item to write its Tag into the one receiver field of its group. The
 * table pairs each field with the items that choose its value.
 */
#include "mainwindow/ReceiverMenu.h"

#include "core/BoardSession.h"
#include "mainwindow/EventRules.h"
#include "ui_Main.h"

#include <QAction>

namespace {

// A menu item's Tag is its field's value.
uint16_t tagOf(const QAction* item) { return static_cast<uint16_t>(item->property("Tag").toInt()); }

}  // namespace

ReceiverMenu::ReceiverMenu(const WindowParts& parts, QObject* parent) : QObject(parent), m_parts(parts)
{
    Ui::TForm1* ui = m_parts.ui;
    const struct {
        evm::ReceiverField field;
        QList<QAction*> items;
    } groups[] = {
        {evm::ReceiverField::PllSck, {ui->N256fs1, ui->N384fs1, ui->N512fs1, ui->N512fs2}},
        {evm::ReceiverField::XinSck,
         {ui->N112896MHz1, ui->N12288MHz1, ui->N169344MHz1, ui->N225792MHz1, ui->N24576MHz1, ui->N338688MHz1,
          ui->NoXtal}},
        {evm::ReceiverField::CkOutDivision, {ui->N111, ui->N121}},
        {evm::ReceiverField::AudioFormat, {ui->LeftJustified1, ui->IIS1, ui->RightJustified1}},
    };
    for (const auto& group : groups) {
        for (QAction* item : group.items) {
            // Each handler keeps its own item and field by value, so one connection serves exactly
            // one item.
            connect(item, &QAction::triggered, this, EventRules::guarded([this, item, field = group.field] {
                        // Checks the item; its exclusive radio group clears the mark of the others.
                        item->setChecked(true);
                        // The written value comes from the item's Tag property, not from its place
                        // in the list.
                        m_parts.session->setReceiverField(field, tagOf(item));
                    }));
        }
    }
}
