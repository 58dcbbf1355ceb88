// The window on the remote board library: the server's board comes up as any
// board does, and when the server dies the window shows communication errors
// and goes on with its history; a new server is used at the next call.
#include "RemoteBoard.h"
#include "ServerProcess.h"
#include "support/FormFixture.h"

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
    std::unique_ptr<ServerProcess> startServer()
    {
        return std::make_unique<ServerProcess>(dir,
                                               std::vector<std::string>{"--lib", binDir() + "/Dorvak.dll", "--socket", socket()});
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

}  // namespace
