// The window's reads of many registers on a board library that takes batches and
// on the same library without them: the bring-up's read and the register map's
// Read all make the same board calls either way, show the same boxes and
// questions and leave the same image; with batches they go as batches.
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "mainwindow/registermap/RegisterUndo.h"
#include "support/FormFixture.h"
#include "tests/support/BatchFixtureBoard.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <memory>

namespace {

// What one run leaves, so a batched run and a one-at-a-time run can be compared field by field;
// the call log is split at the end of bring-up.
struct Record {
    std::vector<std::string> bringUpCalls;
    int bringUpBatches = 0;
    std::vector<std::string> readAllCalls;
    int readAllBatches = 0;
    QStringList messages;
    QStringList questions;
    int differencesShown = 0;
    std::array<uint8_t, evm::ImageRegisterCount> image{};
};

class WindowBatches : public FormFixture {
protected:
    // Runs bring-up and Read all on a fixture board with batches on or off, recording the calls,
    // the batch counts, the boxes, the questions, the difference list and the image.
    Record runOn(bool batches)
    {
        Record r;
        auto board = std::make_unique<BatchFixtureBoard>(batches);
        EXPECT_TRUE(board->loaded());
        // Registers 0x40 to 0x7E all start at zero, so only the pokes below differ from the image.
        for (int reg = 0x40; reg <= 0x7E; ++reg)
            board->poke(reg, 0x00);
        form->setBoardLibraryFolder(QString::fromStdString(BatchFixtureFolder(batches)));
        bringUp();
        // Lets work queued by bring-up finish before the calls are taken.
        QCoreApplication::processEvents();
        r.bringUpCalls = board->calls();
        r.bringUpBatches = board->batches();

        auto* tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
        EXPECT_NE(tools, nullptr);
        if (!tools)
            return r;
        RegisterMapWindow* map = tools->showMap();
        QCoreApplication::processEvents();
        // Ends the open undo action and clears the stack, so Read all starts with nothing pending.
        tools->undo().endAction();
        tools->undo().stack().clear();
        modal.clear();
        board->poke(0x49, 0x04);  // differs from the image and is read
        board->poke(0x41, 0x22);  // differs, but its read fails
        board->failRead(0x41);
        board->failRead(0x42);
        board->failRead(0x7C);
        const size_t before = r.bringUpCalls.size();
        const int batchesBefore = r.bringUpBatches;
        // Answers yes to the question Read all asks about differences, so the board's values are
        // taken over.
        modal.yesNoAnswers.push_back(true);
        map->readAll();
        QCoreApplication::processEvents();
        const std::vector<std::string> all = board->calls();
        // Only the calls after bring-up belong to Read all.
        r.readAllCalls.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        r.readAllBatches = board->batches() - batchesBefore;
        for (const RecordedMessage& m : modal.messages)
            r.messages << m.caption + QStringLiteral(": ") + m.text;
        for (const RecordedMessage& q : modal.questions)
            r.questions << q.caption + QStringLiteral(": ") + q.text;
        r.differencesShown = map->differenceList()->topLevelItemCount();
        r.image = form->session().wholeImage();
        form->close();
        return r;
    }
};

}  // namespace

TEST_F(WindowBatches, BringUpAndReadAllMakeTheSameCallsAsOneAtATimeInBatches)
{
    const Record batched = runOn(true);
    // The fixture is torn down and set up again, so the second run starts from a fresh form.
    TearDown();
    SetUp();
    const Record single = runOn(false);

    EXPECT_EQ(single.bringUpCalls.size(), static_cast<size_t>(evm::StartUpReadLast - evm::StartUpReadFirst + 1));
    EXPECT_EQ(single.bringUpBatches, 0);
    EXPECT_EQ(batched.bringUpCalls, single.bringUpCalls);
    EXPECT_EQ(batched.bringUpBatches, 1) << "the start-up read is one batch";

    // Read all: every register but the volatile ones, on past the three failures.
    EXPECT_EQ(single.readAllCalls.size(), 60u);
    EXPECT_EQ(single.readAllBatches, 0);
    EXPECT_EQ(batched.readAllCalls, single.readAllCalls) << "the same reads in the same order";
    EXPECT_EQ(batched.readAllBatches, 3) << "a batch up to each failure, then the rest";
    EXPECT_EQ(single.messages,
              QStringList({"Read all: 3 register(s) could not be read: 0x41 (RDERR0102), 0x42 (RDERR0102), "
                           "0x7C (RDERR0102).\nThey are neither compared nor taken over."}));
    EXPECT_EQ(batched.messages, single.messages) << "one box naming every failed register, no box of its own each";
    ASSERT_EQ(single.questions.size(), 1);
    EXPECT_TRUE(single.questions[0].startsWith("Read all: The board differs from the image in ")) << single.questions[0].toStdString();
    EXPECT_EQ(batched.questions, single.questions);
    EXPECT_EQ(batched.differencesShown, single.differencesShown);
    // Image indexes are the register minus 0x40.
    EXPECT_EQ(single.image[0x49 - 0x40], 0x04) << "the board's value taken over";
    EXPECT_EQ(single.image[0x41 - 0x40], 0x00) << "an unread register keeps its image";
    EXPECT_EQ(batched.image, single.image);
}
