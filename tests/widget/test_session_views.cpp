// A second view over the window's board session, independent of the window: it
// follows every register change a control, a script and a direct write make,
// with the change's origin, through the session's signal alone.
#include "core/FieldModel.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

struct Change {
    int address, oldValue, newValue;
    evm::ChangeOrigin origin;
};

// A register table of its own, kept in step by the signal only.
class MirrorView : public QObject {
public:
    explicit MirrorView(evm::BoardSession& session) : image(session.wholeImage())
    {
        connect(&session, &evm::BoardSession::registerChanged, this,
                [this](int address, int oldValue, int newValue, evm::ChangeOrigin origin) {
                    EXPECT_EQ(image[address - evm::FirstImageRegister], oldValue) << "a change the view missed";
                    image[address - evm::FirstImageRegister] = static_cast<uint8_t>(newValue);
                    changes.push_back({address, oldValue, newValue, origin});
                });
    }
    std::array<uint8_t, evm::ImageRegisterCount> image;
    std::vector<Change> changes;

    std::vector<evm::ChangeOrigin> originsOf(int address) const
    {
        std::vector<evm::ChangeOrigin> out;
        for (const Change& c : changes) {
            if (c.address == address)
                out.push_back(c.origin);
        }
        return out;
    }
};

struct FieldChange {
    int newValue, oldValue;
    evm::ChangeOrigin origin;
};

}  // namespace

using SessionViews = ReadyForm;

TEST_F(SessionViews, ASecondViewFollowsControlsScriptsAndDirectWrites)
{
    using evm::ChangeOrigin;
    MirrorView view(form->session());
    evm::FieldModel mute(form->session(), *evm::FindFieldById(QStringLiteral("HMUL")));
    std::vector<FieldChange> muteChanges;
    QObject::connect(&mute, &evm::FieldModel::valueChanged,
                     [&](int now, int old, ChangeOrigin origin) { muteChanges.push_back({now, old, origin}); });
    const int muteBefore = mute.value();

    // A control.
    ui->cHMUL->click();
    ASSERT_EQ(view.originsOf(0x40), std::vector<ChangeOrigin>{ChangeOrigin::Control});
    EXPECT_EQ(mute.value(), 1 - muteBefore);

    // A script (its finishing refresh writes nothing new for these registers).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("0x40, ") + (muteBefore ? "0x40" : "0x00") + "\r\n0x52, 0x3F\r\n");
    file.close();
    form->scripts().run(path);
    EXPECT_EQ(view.originsOf(0x40), std::vector<ChangeOrigin>({ChangeOrigin::Control, ChangeOrigin::Script}));
    EXPECT_EQ(view.originsOf(0x52).front(), ChangeOrigin::Script);
    EXPECT_EQ(mute.value(), muteBefore);

    // A direct write.
    typeAndEnter(ui->RDA_reg, QStringLiteral("0x40"));
    typeAndEnter(ui->RDA_data, QStringLiteral("0x70"));
    EXPECT_EQ(view.originsOf(0x40).back(), ChangeOrigin::DirectWrite);
    EXPECT_EQ(mute.value(), 1);
    EXPECT_EQ(mute.text(), QStringLiteral("on"));

    // The view holds the session's image without ever reading it again, and the
    // field saw each of its changes with where it came from.
    EXPECT_EQ(view.image, form->session().wholeImage());
    ASSERT_GE(muteChanges.size(), 2u);
    EXPECT_EQ(muteChanges.front().origin, ChangeOrigin::Control);
    EXPECT_EQ(muteChanges[1].origin, ChangeOrigin::Script);
    for (size_t i = 1; i < muteChanges.size(); ++i)
        EXPECT_EQ(muteChanges[i].oldValue, muteChanges[i - 1].newValue);
    EXPECT_EQ(muteChanges.back().newValue, 1);
    EXPECT_TRUE(modal.messages.isEmpty());
}

TEST_F(SessionViews, AFieldWritesThroughTheSessionAsItsControlDoes)
{
    evm::FieldModel volume(form->session(), *evm::FindFieldById(QStringLiteral("hplTrack")));
    setImage(0x40, 0xC0);
    board().clearTrace();
    volume.setValue(51);
    EXPECT_EQ(writes(), Writes({{0x40, 0x73}}));
    EXPECT_EQ(volume.value(), 51);
    EXPECT_EQ(historyLines().last(), QStringLiteral("0x40, 0x73"));

    // A status bit is read from the board when asked, never from the image.
    evm::FieldModel status(form->session(), *evm::FindFieldById(QStringLiteral("STHL")));
    board().poke(0, 0x4D, 0x04);
    EXPECT_EQ(status.readFromBoard().value(), 1);
    board().poke(0, 0x4D, 0x00);
    EXPECT_EQ(status.readFromBoard().value(), 0);
    board().clearTrace();
    status.setValue(1);
    EXPECT_TRUE(writes().empty());
}
