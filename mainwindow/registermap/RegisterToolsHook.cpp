#include "mainwindow/registermap/RegisterToolsHook.h"

#include "core/Fields.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/Prop.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "mainwindow/ScriptController.h"
#include "mainwindow/ScriptProgressDialog.h"
#include "ui_Main.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <array>

namespace {

struct ReceiverMenuItems {
    evm::ReceiverField field;
    QMenu* menu;
};

std::vector<ReceiverMenuItems> receiverMenus(Ui::TForm1& ui)
{
    return {{evm::ReceiverField::PllSck, ui.PLLSCK1},
            {evm::ReceiverField::XinSck, ui.XIN1},
            {evm::ReceiverField::CkOutDivision, ui.CKOUTDiv1},
            {evm::ReceiverField::AudioFormat, ui.Format1}};
}

// Holds the session's writes back (and its history off) for a refresh that must
// not write: what the handlers store differently from the image is put back.
class HeldWrites {
public:
    explicit HeldWrites(evm::BoardSession& session)
        : m_session(session), m_suppressed(session.writesSuppressed()), m_history(session.logsHistory()),
          m_image(session.wholeImage())
    {
        session.setWritesSuppressed(true);
        session.setLogHistory(false);
    }
    ~HeldWrites()
    {
        for (int i = 0; i < evm::ImageRegisterCount; ++i) {
            if (m_session.wholeImage()[i] != m_image[i])
                m_session.setImage(evm::FirstImageRegister + i, m_image[i]);
        }
        m_session.setWritesSuppressed(m_suppressed);
        m_session.setLogHistory(m_history);
    }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

private:
    evm::BoardSession& m_session;
    bool m_suppressed;
    bool m_history;
    std::array<uint8_t, evm::ImageRegisterCount> m_image;
};

QString plain(QString text) { return text.remove(QLatin1Char('&')); }

int fieldValue(const evm::BoardSession& s, evm::ReceiverField field)
{
    const evm::ReceiverFieldLayout layout = evm::LayoutOf(field);
    const int word = layout.subAddress == evm::ReceiverClockSubAddress ? s.receiverClockWord() : s.receiverFormatWord();
    return static_cast<int>((static_cast<unsigned>(word) & static_cast<uint16_t>(~layout.keepMask)) >> layout.shift);
}

}  // namespace

QObject* InstallRegisterTools(MainWindow& form)
{
    Ui::TForm1& ui = *form.ui;
    RegisterToolsHost host;
    host.session = &form.session();
    host.modal = &form.modal();
    host.window = &form;
    host.menuBar = ui.MainMenu1;
    host.writeRegister = [&form](int address, int value) { return form.session().writeRegister(address, value); };
    host.followImage = [&form, &ui](bool codedLists) {
        evm::BoardSession& session = form.session();
        // The controls' handlers run as in the window's refresh, but what they
        // write stays in the image (and out of the history), as at start-up.
        const HeldWrites held(session);
        form.refreshControls();
        // The window's refresh leaves the coded lists as they were; the map's own edits show there too.
        if (codedLists) {
            for (const evm::FieldInfo& f : evm::AllFields()) {
                if (f.type != evm::FieldType::CodedList)
                    continue;
                if (auto* list = form.findChild<QComboBox*>(f.control())) {
                    const int value = evm::FieldCodec::value(f, [&session](int a) { return session.image(a); });
                    list->setCurrentIndex(evm::FieldCodec::item(f, value));
                }
            }
        }
        // A receiver menu's mark moves only when its item no longer tells the word's
        // value (two items may send the same value: the one the user chose stays).
        for (const ReceiverMenuItems& m : receiverMenus(ui)) {
            const int value = fieldValue(session, m.field);
            QAction* checked = nullptr;
            QAction* first = nullptr;
            for (QAction* item : m.menu->actions()) {
                if (!item->property("Tag").isValid())
                    continue;
                if (item->isChecked())
                    checked = item;
                if (!first && item->property("Tag").toInt() == value)
                    first = item;
            }
            if (first && (!checked || checked->property("Tag").toInt() != value))
                first->setChecked(true);
        }
    };
    host.events = form.sessionEvents();
    host.saveSnapshot = [&form] { form.scripts().saveRegisterSnapshot(); };
    for (const ReceiverMenuItems& m : receiverMenus(ui)) {
        ReceiverFieldView view;
        view.field = m.field;
        view.name = plain(m.menu->title());
        for (QAction* item : m.menu->actions()) {
            if (item->property("Tag").isValid())
                view.items.emplace_back(item->property("Tag").toInt(), plain(item->text()));
        }
        host.receiverFields.push_back(std::move(view));
    }
    host.chooseReceiverItem = [&ui](evm::ReceiverField field, int tag) {
        for (const ReceiverMenuItems& m : receiverMenus(ui)) {
            if (m.field != field)
                continue;
            for (QAction* item : m.menu->actions()) {
                if (item->property("Tag").isValid() && item->property("Tag").toInt() == tag) {
                    item->trigger();
                    return;
                }
            }
        }
    };
    // The progress window is made on a run's first use; until then there is none to watch.
    host.scriptWindow = [&form] { return static_cast<QWidget*>(form.scripts().existingProgressDialog()); };
    auto* tools = new RegisterMapTools(std::move(host), &form);
    // A bus change opens the board anew: the steps before it are not its history.
    for (QAction* bus : {ui.IIC1, ui.SPI1})
        QObject::connect(bus, &QAction::triggered, tools, [tools] { tools->undo().clear(); });
    return tools;
}
