#include "mainwindow/StatusPanel.h"

#include "core/BoardSession.h"
#include "core/Fields.h"
#include "mainwindow/EventRules.h"
#include "ui_Main.h"

#include <QSignalBlocker>

namespace {
const evm::FieldInfo& statusFieldOf(const QObject* box) { return *evm::FindFieldById(box->objectName()); }

// The bit of `box` in a status register value just read.
bool bitIn(const QObject* box, int status)
{
    return evm::FieldCodec::value(statusFieldOf(box), [status](int) { return status; }) != 0;
}

// A status bit that changes at every read would re-run the box's handler for
// ever; a few re-reads are plenty for a register that settles.
constexpr int MaxStatusReruns = 8;
}  // namespace

StatusPanel::StatusPanel(const WindowParts& parts, QObject* parent) : QObject(parent), m_parts(parts)
{
    Ui::TForm1* ui = m_parts.ui;
    m_boxes = {ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR};
    for (QCheckBox* box : m_boxes)
        EventRules::onCheckBoxClick(box, [this, box] { boxClicked(box); });
    connect(ui->btnStatusRead, &QPushButton::clicked, this, EventRules::guarded([this] { readAll(); }));
}

void StatusPanel::setBusReadable(bool readable)
{
    for (QCheckBox* box : m_boxes)
        box->setEnabled(readable);
}

void StatusPanel::boxClicked(QCheckBox* sender)
{
    // After a failed read (its box shown) the window goes on with the buffer's byte, as it always has.
    const uint8_t status = m_parts.session->readRegister(statusFieldOf(sender).reg()).bufferByte();
    const bool checked = bitIn(sender, status);
    if (m_depth >= MaxStatusReruns) {
        // Show the last read without running the handler yet again.
        const QSignalBlocker quiet(sender);
        sender->setChecked(checked);
        return;
    }
    ++m_depth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_depth};
    sender->setChecked(checked);
}

void StatusPanel::readAll()
{
    const uint8_t status = m_parts.session->readRegister(statusFieldOf(m_parts.ui->rbHPDP).reg()).bufferByte();
    for (QCheckBox* box : m_boxes)
        box->setChecked(bitIn(box, status));
}
