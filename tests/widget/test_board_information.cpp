// The board choice in the window and Tools > Board information: the menu sits
// before Help, the dialog names the library, what chose it, the bus, the answer of
// _init and the library's own reason for not finding its board.
#include <QLabel>
#include <QMenuBar>
#include <cstdlib>

#include "mainwindow/BoardInfoDialog.h"
#include "support/FormFixture.h"

namespace {

class BoardInformation : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        AddBoardInformationItem(form);
    }
    // The dialog's rows as "label: text".
    std::map<QString, QString> rows() const
    {
        std::map<QString, QString> map;
        for (const auto& [label, text] : BoardInfoDialog::Rows(*form)) map[label] = text;
        return map;
    }
    evm::BoardChoice choose(const char* value)
    {
        return evm::ResolveBoardChoice({}, EVM_BIN_DIR, [value](const char* name) -> const char* {
            return std::string(name) == evm::BoardLibraryVariable ? value : nullptr;
        });
    }
};

TEST_F(BoardInformation, ToolsMenuComesBeforeHelpAndOpensTheDialog)
{
    const QList<QAction*> menus = form->menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[2]->text(), "&Tools");
    EXPECT_EQ(menus[3], ui->About1->menuAction());
    // The register map's items come first; the board's information is the last item.
    const QList<QAction*> items = menus[2]->menu()->actions();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.last()->text(), "Board &information...");

    // A second item goes into the same menu, not a second Tools menu.
    AddBoardInformationItem(form);
    EXPECT_EQ(form->menuBar()->actions().size(), 4);

    bringUp();
    items.last()->trigger();
    auto* dialog = form->findChild<BoardInfoDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Board information");
    EXPECT_TRUE(dialog->isVisible());
    const QLabel* first = dialog->findChild<QLabel*>(QStringLiteral("BoardInfoValue0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "simulated");
    dialog->reject();
    // The window's own boxes and status are untouched by it.
    EXPECT_TRUE(modal.messages.isEmpty());
    EXPECT_EQ(form->statusText(), "Ready");
}

TEST_F(BoardInformation, WithoutAChoiceTheSimulatedBoardBesideTheProgram)
{
    bringUp();
    auto r = rows();
    EXPECT_EQ(r["Board library"], "simulated");
    EXPECT_EQ(r["Library file"], EVM_BIN_DIR "/Dorvak.dll");
    EXPECT_TRUE(r["Chosen by"].startsWith("no choice")) << r["Chosen by"].toStdString();
    EXPECT_EQ(r["Bus"], "I2C");
    EXPECT_TRUE(r["_init answered"].endsWith("board found")) << r["_init answered"].toStdString();
    EXPECT_EQ(r["Last reason given"], "none");
    EXPECT_EQ(r.count("I2C device"), 0u) << "no hardware rows on the simulated board";

    ui->SPI1->trigger();
    EXPECT_EQ(rows()["Bus"], "SPI");
}

TEST_F(BoardInformation, HardwareChosenWithoutADeviceSaysWhy)
{
    setenv("EVM_I2C_DEVICE", "/nonexistent-evm-test/i2c-5", 1);
    unsetenv("EVM_CODEC_ADDRESS");
    form->setChosenBoard(choose("hardware"));
    bringUp();
    ASSERT_EQ(modal.messageTexts(), QStringList({"No EVM was foud"}));
    EXPECT_EQ(form->statusText(), "No EVM was found");
    auto r = rows();
    EXPECT_EQ(r["Board library"], "hardware");
    EXPECT_EQ(r["Library file"], EVM_BIN_DIR "/hardware/Dorvak.dll");
    EXPECT_EQ(r["Chosen by"], "EVM_BOARD_LIBRARY");
    EXPECT_EQ(r["_init answered"], "0: no board found");
    EXPECT_EQ(r["I2C device"], "/nonexistent-evm-test/i2c-5");
    EXPECT_TRUE(r["Codec address"].startsWith("0x23 on I2C")) << r["Codec address"].toStdString();
    EXPECT_TRUE(r["Last reason given"].contains("cannot open /nonexistent-evm-test/i2c-5"))
        << r["Last reason given"].toStdString();
    EXPECT_TRUE(board().trace().empty()) << "the simulated board was not used";
    unsetenv("EVM_I2C_DEVICE");
}

TEST_F(BoardInformation, AnUnusableChoiceLoadsNothingAndShowsItsReason)
{
    form->setChosenBoard(choose("hardwre"));
    bringUp();
    EXPECT_EQ(modal.messageTexts(), QStringList({"Cannot load DLL"}));
    EXPECT_FALSE(form->session().isLoaded());
    EXPECT_TRUE(board().trace().empty()) << "no fall-back to the simulated board";
    auto r = rows();
    EXPECT_EQ(r["Board library"], "none: the choice names no board");
    EXPECT_EQ(r["_init answered"], "not called");
    EXPECT_TRUE(r["Last reason given"].contains("EVM_BOARD_LIBRARY=hardwre: unknown board 'hardwre'"))
        << r["Last reason given"].toStdString();
}

}  // namespace
