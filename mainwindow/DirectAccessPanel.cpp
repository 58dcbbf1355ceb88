/*
 * Connects the bus menu items and the direct register panel to the session. read and write parse
 * the address and data edits with evm::StrToInt and go straight to the session. A write is tagged
 * as a direct write and then followed by the refresh callback, so the other controls show the new
 * value. Choosing a bus marks its menu item, allows reading only on I2C, and tells the status
 * panel and the session.
 */
#include "mainwindow/DirectAccessPanel.h"

#include "core/BoardSession.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/StatusPanel.h"
#include "text/NumberText.h"
#include "ui_Main.h"

#include <QAction>

namespace {

// Checks `item`; its exclusive radio group clears the mark of the others.
void checkRadioItem(QAction* item) { item->setChecked(true); }

}  // namespace

DirectAccessPanel::DirectAccessPanel(const WindowParts& parts, StatusPanel* status, std::function<void()> refresh,
                                     QObject* parent)
    : QObject(parent), m_parts(parts), m_status(status), m_refresh(std::move(refresh))
{
    using EventRules::guarded;
    Ui::TForm1* ui = m_parts.ui;
    // Enter in the address edit reads only while I2C is chosen, matching the read button, which is
    // enabled only on I2C.
    EventRules::onEditKeys(ui->RDA_reg, [this, ui](int key) {
        if (key == EventRules::EnterKey && ui->IIC1->isChecked())
            read();
    });
    EventRules::onEditKeys(ui->RDA_data, [this](int key) {
        if (key == EventRules::EnterKey)
            write();
    });
    connect(ui->imgRead, &ImageButton::clicked, this, guarded([this] { read(); }));
    connect(ui->imgWrite, &ImageButton::clicked, this, guarded([this] { write(); }));
    connect(ui->IIC1, &QAction::triggered, this, guarded([this] { useI2c(); }));
    connect(ui->SPI1, &QAction::triggered, this, guarded([this] { useSpi(); }));
}

void DirectAccessPanel::changeBus(QAction* item, bool i2c)
{
    // The exclusive radio group clears the mark on the other bus item, so exactly one of IIC1 and
    // SPI1 stays checked.
    checkRadioItem(item);
    m_parts.ui->imgRead->setEnabled(i2c);
    m_status->setBusReadable(i2c);
    m_parts.session->setBus(i2c ? evm::Bus::I2C : evm::Bus::SPI);
}

void DirectAccessPanel::useI2c() { changeBus(m_parts.ui->IIC1, true); }

void DirectAccessPanel::useSpi() { changeBus(m_parts.ui->SPI1, false); }

void DirectAccessPanel::read()
{
    Ui::TForm1* ui = m_parts.ui;
    const int32_t address = evm::StrToInt(ui->RDA_reg->text());
    // A failed read has shown its box; the edit still gets the buffer's byte, as it always has.
    const uint8_t value = m_parts.session->readRegister(address).bufferByte();
    ui->RDA_data->setText(QStringLiteral("0x") + evm::IntToHex(value, 2));
}

void DirectAccessPanel::write()
{
    Ui::TForm1* ui = m_parts.ui;
    const int32_t value = evm::StrToInt(ui->RDA_data->text());
    const int32_t address = evm::StrToInt(ui->RDA_reg->text());
    {
        // The origin scope closes before m_refresh runs, so only the register write itself carries
        // the DirectWrite origin.
        const evm::ChangeOriginScope direct(*m_parts.session, evm::ChangeOrigin::DirectWrite);
        m_parts.session->writeRegister(address, value);
    }
    m_refresh();
}
