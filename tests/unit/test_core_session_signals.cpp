// What a view of the session hears: register and receiver-word changes with their
// origin, failed calls with their device, register and code, and the bring-up.
#include "CoreTestBoard.h"
#include "core/BoardSession.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The defaulted == lets whole vectors of heard changes be compared at once.
struct Heard {
    int address, oldValue, newValue;
    evm::ChangeOrigin origin;
    bool operator==(const Heard&) const = default;
};

// The fixture does not load the library; bringUp below loads it from the test folder.
class SessionSignals : public testing::Test {
protected:
    void SetUp() override
    {
        board.reset();
        QObject::connect(&session, &evm::BoardSession::registerChanged,
                         [this](int a, int o, int n, evm::ChangeOrigin origin) { registers.push_back({a, o, n, origin}); });
        QObject::connect(&session, &evm::BoardSession::receiverWordChanged,
                         [this](int a, int o, int n, evm::ChangeOrigin origin) { words.push_back({a, o, n, origin}); });
        QObject::connect(&session, &evm::BoardSession::communicationError,
                         [this](const QString& text, int device, int address, int code) {
                             // The device, address and code are formatted in decimal, so register
                             // 0x49 shows as 73 and code 0x1234 as 4660.
                             errors << QStringLiteral("%1 %2 %3 %4").arg(text).arg(device).arg(address).arg(code);
                         });
    }
    evm::BringUpResult bringUp()
    {
        evm::BringUpOptions steps;
        steps.folder = QString::fromStdString(CoreTestBoard::folder());
        // Records one more than the number of changes heard so far, so a value of 1 means `opened`
        // came before any change was told.
        steps.opened = [this] { opened = registers.size() + 1; };
        // Each progress call carries the 0-based index and the total count.
        steps.progress = [this](int i, int count) { progress.emplace_back(i, count); };
        return session.bringUp(steps);
    }

    CoreTestBoard board;
    evm::BoardSession session;
    std::vector<Heard> registers, words;
    QStringList errors;
    size_t opened = 0;
    std::vector<std::pair<int, int>> progress;
};

}  // namespace

// Bring-up reports its image reads as RefreshRead changes and leaves writes suppressed and history
// logging off. The last progress call is (40, 41). 0x49 is heard going from 0 to 0x80. Every heard
// entry differs from its old value.
TEST_F(SessionSignals, BringUpReadsTheImageAsRefreshReadsAndLeavesWritesOff)
{
    board.poke(0, 0x49, 0x80);
    board.poke(0, 0x4D, 0x9F);
    ASSERT_EQ(bringUp(), evm::BringUpResult::Ready);
    EXPECT_EQ(opened, 1u) << "told before the first read";
    ASSERT_EQ(progress.size(), 41u);
    EXPECT_EQ(progress.back(), std::make_pair(40, 41));
    EXPECT_TRUE(session.writesSuppressed());
    EXPECT_FALSE(session.logsHistory());
    EXPECT_EQ(session.mask(0x4D), 0x60);
    const auto at49 = std::find_if(registers.begin(), registers.end(), [](const Heard& h) { return h.address == 0x49; });
    ASSERT_NE(at49, registers.end());
    EXPECT_EQ(*at49, (Heard{0x49, 0, 0x80, evm::ChangeOrigin::RefreshRead}));
    for (const Heard& h : registers)
        EXPECT_NE(h.oldValue, h.newValue) << "only changes are told";
}

TEST_F(SessionSignals, BringUpTellsWhyItStopped)
{
    // Options naming a library under a folder that does not exist give LibraryMissing.
    EXPECT_EQ(session.bringUp({QStringLiteral("/nonexistent/Dorvak.dll"), QString(), true, {}, {}}),
              evm::BringUpResult::LibraryMissing);
    evm::BringUpOptions broken;
    broken.folder = QStringLiteral(EVM_BIN_DIR "/broken");
    // A folder whose library is broken gives LibraryInvalid.
    EXPECT_EQ(session.bringUp(broken), evm::BringUpResult::LibraryInvalid);
    board.setNoBoard(true);
    EXPECT_EQ(bringUp(), evm::BringUpResult::NoBoard);
    board.setNoBoard(false);
    // No failed bring-up told a register change.
    EXPECT_TRUE(registers.empty());
}

// A ChangeOriginScope sets the origin of the writes made within it, and the earlier origin returns
// when the scope ends. Writes are Api by default, Script in the outer scope, Undo in the inner
// one, then Script again. setImage carries the scope's origin too. 0x60 is stored through its
// mask, so 0xFF is heard as 0xCF.
TEST_F(SessionSignals, WritesCarryTheOriginOfTheirScopeAndOnlyChangesAreTold)
{
    for (int reg : {0x49, 0x4A, 0x60})
        board.poke(0, reg, 0);
    ASSERT_EQ(bringUp(), evm::BringUpResult::Ready);
    session.setWritesSuppressed(false);
    registers.clear();
    session.writeRegister(0x49, 0x01);  // the default origin
    {
        const evm::ChangeOriginScope script(session, evm::ChangeOrigin::Script);
        session.writeRegister(0x49, 0x03);
        {
            const evm::ChangeOriginScope undo(session, evm::ChangeOrigin::Undo);
            session.writeRegister(0x49, 0x01);
        }
        session.writeRegister(0x49, 0x01);  // no change, nothing told
        session.setImage(0x4A, 0x55);
    }
    session.writeRegister(0x60, 0xFF);  // stored through its mask
    EXPECT_EQ(registers, (std::vector<Heard>{{0x49, 0x00, 0x01, evm::ChangeOrigin::Api},
                                              {0x49, 0x01, 0x03, evm::ChangeOrigin::Script},
                                              {0x49, 0x03, 0x01, evm::ChangeOrigin::Undo},
                                              {0x4A, 0x00, 0x55, evm::ChangeOrigin::Script},
                                              {0x60, 0x00, 0xCF, evm::ChangeOrigin::Api}}));
    // Every scope has ended, so the origin is back to Api.
    EXPECT_EQ(session.changeOrigin(), evm::ChangeOrigin::Api);
    EXPECT_EQ(evm::ChangeOriginName(evm::ChangeOrigin::DirectWrite), QStringLiteral("direct write"));
}

// A receiver-word change is heard with register 0xE9 and origin Api; setting the same word again
// is not heard. Failed calls are heard with device 0 and the decimal forms of the register and
// code: 0x4B shows as 75 and 0x0105 as 261.
TEST_F(SessionSignals, ReceiverWordsAndFailedCallsAreTold)
{
    ASSERT_EQ(bringUp(), evm::BringUpResult::Ready);
    session.setWritesSuppressed(false);
    const int before = session.receiverFormatWord();
    session.setReceiverField(evm::ReceiverField::AudioFormat, 1);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], (Heard{0xE9, before, session.receiverFormatWord(), evm::ChangeOrigin::Api}));
    session.setReceiverField(evm::ReceiverField::AudioFormat, 1);
    EXPECT_EQ(words.size(), 1u) << "the same word again is no change";

    board.force(SIM_CALL_WRITE, 0x1234, 1);
    session.writeRegister(0x49, 0x80);
    board.force(SIM_CALL_READ, 0x0105, 1);
    session.readRegister(0x4B);
    EXPECT_EQ(errors, QStringList({QStringLiteral("Communication error: WRERR1234 0 73 4660"),
                                   QStringLiteral("Communication error: RDERR0105 0 75 261")}));
}

// The session skips the two per-write signals when nobody listens; whoever does,
// however receivers came and went, hears every write. Image listeners hear each
// change first, in the order they were added.
TEST_F(SessionSignals, EveryReceiverHearsEachWriteHoweverOthersCameAndWent)
{
    ASSERT_EQ(bringUp(), evm::BringUpResult::Ready);
    session.setWritesSuppressed(false);
    std::vector<std::string> order;
    // Each listener appends its name and the changed address, in decimal, to one shared list, so
    // the list shows who heard what, in order.
    struct Listener : evm::ImageListener {
        std::vector<std::string>* order;
        std::string name;
        void imageChanged(int address, int, int, evm::ChangeOrigin) override
        {
            order->push_back(name + ":" + std::to_string(address));
        }
    } first, second;
    first.order = second.order = &order;
    first.name = "first";
    second.name = "second";
    // Listeners added first and then second are told in that order, ahead of any signal receiver.
    session.addImageListener(&first);
    session.addImageListener(&second);
    // Connected after the listeners; in the expected order, each "signal" entry follows both
    // listeners.
    QObject::connect(&session, &evm::BoardSession::registerChanged,
                     [&](int address, int, int, evm::ChangeOrigin) { order.push_back("signal:" + std::to_string(address)); });
    int written = 0;
    auto connectWritten = [&] {
        return QObject::connect(&session, &evm::BoardSession::registerWritten, [&](int, int, int, evm::ChangeOrigin, bool) {
            ++written;
        });
    };
    const QMetaObject::Connection a = connectWritten();
    const QMetaObject::Connection b = connectWritten();
    // Of the two receivers connected, only b remains, so the next write is counted once.
    QObject::disconnect(a);
    session.writeRegister(0x49, 0x11);
    EXPECT_EQ(written, 1) << "the receiver left connected hears the write";
    // With no receiver left, the second write counts nothing.
    QObject::disconnect(b);
    session.writeRegister(0x49, 0x12);
    EXPECT_EQ(written, 1);
    const QMetaObject::Connection c = connectWritten();
    // Disconnecting everything also drops `c`, the registerChanged lambda and the fixture's
    // receivers. After this, "signal" entries stop, but the image listeners, which are not Qt
    // connections, still hear changes.
    QObject::disconnect(&session, nullptr, nullptr, nullptr);  // every signal at once
    const QMetaObject::Connection d = connectWritten();
    session.writeRegister(0x49, 0x13);
    EXPECT_EQ(written, 2) << "a receiver connected after a disconnect of all hears the write";
    // After first is removed, the write to 0x4A (74) is heard only by second.
    session.removeImageListener(&first);
    session.writeRegister(0x4A, 0x01);
    session.removeImageListener(&second);
    EXPECT_EQ(order, (std::vector<std::string>{"first:73", "second:73", "signal:73", "first:73", "second:73",
                                               "signal:73", "first:73", "second:73", "second:74"}));
    (void)c;
    (void)d;
}
