// The window on the remote board library: the server's board comes up as any
// board does, and when the server dies the window shows communication errors
// and goes on with its history; a new server is used at the next call.
#include "RemoteBoard.h"
#include "ServerProcess.h"
#include "support/FormFixture.h"
#include "mainwindow/BoardNotices.h"
#include "ui_Main.h"

#include <QComboBox>
#include <QElapsedTimer>

using namespace servertest;

namespace {

class RemoteBoardWindow : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        unsetenv("EVM_BOARD_TOKEN_FILE");
        unsetenv("EVM_BOARD_TIMEOUT_MS");
        setenv("EVM_BOARD_SERVER", ("unix:" + socket()).c_str(), 1);
        form->setBoardLibraryFolder(QString::fromStdString(binDir() + "/remote"));
    }
    std::string socket() const { return dir.file("board.sock"); }
    std::unique_ptr<ServerProcess> startServer(std::vector<std::pair<std::string, std::string>> env = {})
    {
        return std::make_unique<ServerProcess>(
            dir, std::vector<std::string>{"--lib", binDir() + "/Dorvak.dll", "--socket", socket()}, env);
    }

    TempDir dir;
};

TEST_F(RemoteBoardWindow, ServerDeathIsACommunicationErrorAndTheWindowGoesOn)
{
    auto server = startServer();
    ASSERT_TRUE(server->listening()) << server->log();
    bringUp();
    EXPECT_EQ(form->session().loadedPath(), QString::fromStdString(binDir() + "/remote/Dorvak.dll"));
    EXPECT_EQ(form->session().handle(), 0x2231);
    EXPECT_TRUE(modal.messages.isEmpty());
    EXPECT_TRUE(board().trace().empty()) << "the board in this process was not used";
    form->history().clear();

    form->session().writeRegister(0x49, 0x80);
    EXPECT_TRUE(modal.messages.isEmpty());
    EXPECT_EQ(historyLines(), QStringList({"0x49, 0x80"}));

    server->kill();
    form->session().writeRegister(0x4A, 0x01);
    EXPECT_FALSE(form->session().readRegister(0x40));
    EXPECT_EQ(modal.messageTexts(),
              QStringList({"Communication error: WRERRD001", "Communication error: RDERRD001"}));
    EXPECT_EQ(historyLines().value(0), "0x49, 0x80") << "the history is kept";
    EXPECT_TRUE(form->isVisible());
    modal.clear();

    // A server started again is reached at the next call, with the board as it was.
    server = startServer();
    ASSERT_TRUE(server->listening()) << server->log();
    form->session().writeRegister(0x4B, 0x02);
    EXPECT_EQ(form->session().readRegister(0x4B).value(), 0x02);
    EXPECT_TRUE(modal.messages.isEmpty()) << modal.messageTexts().join("\n").toStdString();

    form->close();
    EXPECT_FALSE(form->session().isLoaded());
}

// Another program's write shows in the window's controls, and the window writes
// nothing back: the server's board sees the other program's write alone.
TEST_F(RemoteBoardWindow, AnotherProgramsWriteShowsWithoutAWriteBack)
{
    const std::string trace = dir.file("trace");
    auto server = startServer({{"SIMBOARD_TEST_TRACE_FILE", trace}});
    ASSERT_TRUE(server->listening()) << server->log();
    bringUp();
    ASSERT_TRUE(form->notices().watching()) << "the remote library gives notices";
    form->history().clear();
    QComboBox* dfq = form->ui->cbDFQ;  // register 0x47, bits 1-0
    const int before = dfq->currentIndex();
    const int wanted = before == 2 ? 1 : 2;

    RemoteClient other(dir, "other");
    ASSERT_EQ(other.open(), 0x2231);
    const int old = other.read(0x47).second;
    const size_t callsBefore = readFile(trace).size();
    ASSERT_EQ(other.write(0x47, (old & ~0x03) | wanted), 0);

    QElapsedTimer waited;
    waited.start();
    while (dfq->currentIndex() != wanted && waited.elapsed() < HangBoundSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(dfq->currentIndex(), wanted);
    EXPECT_EQ(image(0x47) & 0x03, wanted);
    EXPECT_TRUE(historyLines().isEmpty()) << "another program's write is not this window's history";
    EXPECT_FALSE(form->session().writesSuppressed()) << "the window writes again afterwards";
    EXPECT_TRUE(modal.messages.isEmpty());

    // The board saw the other program's write and nothing from the window.
    const std::string calls = readFile(trace).substr(callsBefore);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
    EXPECT_EQ(calls.rfind("W 0 0x47", 0), 0u) << calls;
    form->close();
}

}  // namespace

