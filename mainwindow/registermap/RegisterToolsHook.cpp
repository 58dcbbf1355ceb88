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
    host.writeRegister = [&form](int address, int value) { form.session().writeRegister(address, value); };
    host.refreshControls = [&form, &ui] {
        form.refreshControls();
        // The window's refresh leaves the coded lists as they were; here they show the image too.
        for (const evm::FieldInfo& f : evm::AllFields()) {
            if (f.type != evm::FieldType::CodedList)
                continue;
            if (auto* list = form.findChild<QComboBox*>(f.control())) {
                const int value = evm::FieldCodec::value(f, [&form](int a) { return form.session().image(a); });
                list->setCurrentIndex(evm::FieldCodec::item(f, value));
            }
        }
        // The receiver menu's marks show the words as they are now.
        for (const ReceiverMenuItems& m : receiverMenus(ui)) {
            const int value = fieldValue(form.session(), m.field);
            for (QAction* item : m.menu->actions()) {
                if (item->property("Tag").isValid() && item->property("Tag").toInt() == value)
                    item->setChecked(true);
            }
        }
    };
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
    return new RegisterMapTools(std::move(host), &form);
}
