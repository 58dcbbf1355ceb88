// Edges of what a handler meets: typed numbers beyond the floating-point range
// report overflow and change nothing; an allocation failure gets a plain
// message; a broken board library beside the program is reported, not replaced.
#include "mainwindow/EvmApplication.h"
#include "mainwindow/Prop.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <new>

using TypedNumbers = ReadyForm;

TEST_F(TypedNumbers, DbBeyondTheFloatRangeIsAnOverflowAndWritesNothing)
{
    // The typed text, the single box it must raise (none when accepted) and the slider position
    // that follows.
    struct Case {
        const char* typed;
        const char* error;  // nullptr: accepted
        int position;
    };
    // Past the largest float, about 3.40e38, either sign overflows; 3.4e38 and 1e30 clamp to the
    // top position 63 and -3.4e38 to the bottom position 0.
    const Case cases[] = {
        {"1e39", "Floating point overflow", 0},
        {"-1e39", "Floating point overflow", 0},
        {"3.5e38", "Floating point overflow", 0},
        {"1e308", "Floating point overflow", 0},
        {"3.4e38", nullptr, 63},  // inside the float range: the top code
        {"-3.4e38", nullptr, 0},
        {"1e30", nullptr, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starts at 40 or 10, away from the expected position, so an accepted value is a move and
        // writes once.
        ui->HPLTrack->setValue(c.position == 0 ? 40 : 10);
        const int before = ui->HPLTrack->value();
        modal.clear();
        board().clearTrace();
        typeAndEnter(ui->HPLEdit, c.typed);
        if (c.error) {
            EXPECT_EQ(modal.messageTexts(), QStringList{c.error});
            EXPECT_EQ(ui->HPLTrack->value(), before);
            EXPECT_EQ(ui->HPLEdit->text(), c.typed);
            EXPECT_TRUE(writes().empty());
        } else {
            EXPECT_TRUE(modal.messages.isEmpty());
            EXPECT_EQ(ui->HPLTrack->value(), c.position);
            EXPECT_EQ(writes().size(), 1u);
        }
    }
}

TEST_F(TypedNumbers, CalculatorStepsRunInTheirOrder)
{
    // Markers in the coefficient edits that every failing calculation must leave alone.
    ui->NF1A1->setText("0x1234");
    ui->NF1A2->setText("0x5678");
    struct Case {
        const char *f0, *fb, *fs, *message;
    };
    // Rows fix the order of the steps: Fs is read before fb, so with both bad the box names 'x'; a
    // huge fb gives division by zero when Fs is 0 and overflow when Fs is 44.1.
    const Case cases[] = {
        // fc times 2 pi overflows before Fs is read.
        {"1e308", "0.1", "abc", "Floating point overflow"},
        {"abc", "0.1", "0", "'abc' is not a valid floating point value"},
        {"0.4", "1e308", "0", "Floating point division by zero"},
        {"0.4", "1e308", "44.1", "Floating point overflow"},
        {"0.4", "abc", "x", "'x' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f0 << " " << c.fb << " " << c.fs);
        ui->edF0->setText(c.f0);
        ui->edFb->setText(c.fb);
        ui->edFs->setText(c.fs);
        modal.clear();
        QTest::mouseClick(ui->btnCalc1, Qt::LeftButton);
        EXPECT_EQ(modal.messageTexts(), QStringList{c.message});
        EXPECT_EQ(ui->NF1A1->text(), "0x1234");
        EXPECT_EQ(ui->NF1A2->text(), "0x5678");
    }
}

TEST_F(TypedNumbers, CalculatorShowsTheLowBitsOfHugeFiniteCoefficients)
{
    ui->edF0->setText("0.4");
    ui->edFb->setText("-11.025");
    ui->edFs->setText("44.1");
    ui->NF2A1->setText("0x1234");
    ui->NF2A2->setText("0x5678");
    modal.clear();
    // Results this large must still give text rather than an error box.
    QTest::mouseClick(ui->btnCalc2, Qt::LeftButton);
    EXPECT_TRUE(modal.messages.isEmpty()) << modal.messageTexts().join("; ").toStdString();
    // About -2.95e20 and 2.95e20: whole multiples of 2^16, so their low 16 bits are 0.
    EXPECT_EQ(ui->NF2A1->text(), "0x0000");
    EXPECT_EQ(ui->NF2A2->text(), "0x0000");
    // The calculator writes nothing to the board.
    EXPECT_TRUE(writes().empty());
}

TEST_F(TypedNumbers, AnAllocationFailureInAHandlerIsReportedPlainly)
{
    modal.clear();
    // guarded runs the handler and turns std::bad_alloc into one error box whose text starts with
    // Out of memory.
    EvmApplication::guarded([] { throw std::bad_alloc(); });
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].caption, "EVM control application");
    EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
    EXPECT_TRUE(modal.messages[0].text.startsWith("Out of memory: ")) << modal.messages[0].text.toStdString();
}

using BrokenLibraryBesideTheProgram = FormFixture;

TEST_F(BrokenLibraryBesideTheProgram, ShowsCannotLoadAndLoadsNoOther)
{
    // A Dorvak.dll that is not a shared object, where the program looks first.
    char folder[] = "/tmp/evm-broken-XXXXXX";
    // mkdtemp replaces the X's with a unique name and creates the folder, so runs do not share it.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const QString path = QString::fromLatin1(folder) + QStringLiteral("/Dorvak.dll");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared object\n");
    }
    form->setBoardLibraryFolder(QString::fromLatin1(folder));
    bringUp();
    // The file and folder are removed before the assertions, so a failing ASSERT leaves nothing
    // behind.
    QFile::remove(path);
    QDir().rmdir(QString::fromLatin1(folder));
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].text, "Cannot load DLL");
    EXPECT_EQ(modal.messages[0].caption, "DLL error");
    EXPECT_FALSE(form->session().isLoaded());
    // No init call means no other library was tried after this one failed to load.
    EXPECT_TRUE(board().calls(SIM_CALL_INIT).empty()) << "no other library was brought up";
}
