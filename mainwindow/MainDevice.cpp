// Bus selection, the direct register panel and the receiver's menu.
#include "codec/ReceiverWords.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/Main.h"
#include "mainwindow/Prop.h"
#include "text/NumberText.h"
#include "ui_Main.h"

#include <QAction>

namespace {

// Checks `item`; its exclusive radio group clears the mark of the others.
void checkRadioItem(QAction* item) { item->setChecked(true); }

}  // namespace

// Reading back is offered only on I2C. The Read image button and the six status boxes are enabled
// for I2C and disabled for SPI, and the board's bus is switched to match.
void TForm1::changeBus(QAction* item, bool i2c)
{
    checkRadioItem(item);
    ui->imgRead->setEnabled(i2c);
    for (QCheckBox* box : {ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR})
        box->setEnabled(i2c);
    Board.setBus(i2c ? evm::Bus::I2C : evm::Bus::SPI);
}

void TForm1::IIC1Click() { changeBus(ui->IIC1, true); }

void TForm1::SPI1Click() { changeBus(ui->SPI1, false); }

// The address text is parsed by StrToInt. The byte read back is shown as "0x" followed by two hex
// digits.
void TForm1::ReadClick()
{
    const int32_t address = evm::StrToInt(ui->RDA_reg->text());
    const uint8_t value = ReadRegister(address);
    ui->RDA_data->setText(QStringLiteral("0x") + evm::IntToHex(value, 2));
}

void TForm1::WriteClick()
{
    const int32_t value = evm::StrToInt(ui->RDA_data->text());
    const int32_t address = evm::StrToInt(ui->RDA_reg->text());
    {
        // The scope tags these writes with the DirectWrite origin. It closes at the brace, before
        // RefreshControls, so handlers that run during the refresh keep the window's default
        // Control origin.
        const evm::ChangeOriginScope direct(Board, evm::ChangeOrigin::DirectWrite);
        WriteRegister(address, value);
    }
    RefreshControls();
}

void TForm1::RDA_regKeyUp(int key)
{
    // Enter in the address box reads only while I2C is checked. This matches the Read button,
    // which is disabled on SPI.
    if (key == EventRules::EnterKey && ui->IIC1->isChecked())
        ReadClick();
}

void TForm1::RDA_dataKeyUp(int key)
{
    if (key == EventRules::EnterKey)
        WriteClick();
}

namespace {

// The menu item's "Tag" property is truncated to 16 bits. An item without the property gives 0.
uint16_t tagOf(const QAction* item) { return static_cast<uint16_t>(item->property("Tag").toInt()); }

}  // namespace

// Each receiver handler below checks its item in the radio group and then stores that item's tag
// as the value of one receiver field.
void TForm1::PLL_SCLKClick(QAction* sender)
{
    checkRadioItem(sender);
    Board.setReceiverField(evm::ReceiverField::PllSck, tagOf(sender));
}

void TForm1::XINClick(QAction* sender)
{
    checkRadioItem(sender);
    Board.setReceiverField(evm::ReceiverField::XinSck, tagOf(sender));
}

void TForm1::CKDIVClick(QAction* sender)
{
    checkRadioItem(sender);
    Board.setReceiverField(evm::ReceiverField::CkOutDivision, tagOf(sender));
}

void TForm1::AudioFormatClick(QAction* sender)
{
    checkRadioItem(sender);
    Board.setReceiverField(evm::ReceiverField::AudioFormat, tagOf(sender));
}
