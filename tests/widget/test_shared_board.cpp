// The window and evmctl on one simulated board, as on real hardware: the window
// shows at start-up what evmctl wrote before, reads what evmctl wrote meanwhile,
// and evmctl reads what the window wrote. Both use this test's own board file.
#include "support/FormFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

struct EvmctlRun {
    int code = -1;
    QString out, err;
};

// evmctl in a process of its own, on the board file this test process uses.
EvmctlRun evmctl(const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), args);
    EvmctlRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class SharedBoard : public FormFixture {};

}  // namespace

TEST_F(SharedBoard, WindowStartsWithWhatEvmctlWrote)
{
    const EvmctlRun written = evmctl({"write", "0x40", "0x20"});
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    bringUp();
    EXPECT_EQ(image(0x40), 0x20);
    EXPECT_EQ(ui->HPLTrack->value(), 32);
    EXPECT_TRUE(modal.messages.isEmpty());
}

TEST_F(SharedBoard, EachSideReadsWhatTheOtherWrote)
{
    bringUp();
    ASSERT_EQ(image(0x4A), 0x00);
    const EvmctlRun written = evmctl({"write", "0x4A", "0x01"});
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    ui->RDA_reg->setText("0x4A");
    form->directAccess().read();
    EXPECT_EQ(ui->RDA_data->text(), "0x01");

    ui->RDA_reg->setText("0x4B");
    ui->RDA_data->setText("0x22");
    form->directAccess().write();
    const EvmctlRun readBack = evmctl({"read", "0x4B"});
    EXPECT_EQ(readBack.code, 0) << readBack.err.toStdString();
    EXPECT_EQ(readBack.out, "0x4B, 0x22\n");
}
