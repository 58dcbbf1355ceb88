#include "mainwindow/registermap/RegisterMapTools.h"

#include "mainwindow/EventRules.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "mainwindow/registermap/ToolsMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <map>

RegisterMapTools::RegisterMapTools(RegisterToolsHost host, QObject* parent) : QObject(parent), m_host(std::move(host))
{
    RegisterReplay replay;
    replay.writeRegister = m_host.writeRegister;
    replay.writeReceiverWord = [this](int sub, int word) { return replayReceiverWord(sub, word); };
    replay.current = [this](bool receiverWord, int address) {
        const evm::BoardSession& s = *m_host.session;
        if (receiverWord)
            return static_cast<int>(address == evm::ReceiverClockSubAddress ? s.receiverClockWord()
                                                                            : s.receiverFormatWord());
        return evm::BoardSession::inImage(address) ? static_cast<int>(s.image(address)) : -1;
    };
    // Undo leaves the coded lists and the receiver's marks as the user last set them.
    replay.followImage = [this] {
        if (m_host.followImage)
            m_host.followImage(false);
    };
    replay.keepImage = [this](int address, int value) {
        if (evm::BoardSession::inImage(address))
            m_host.session->setImage(address, static_cast<uint8_t>(value));
    };
    m_undo = std::make_unique<RegisterUndo>(*m_host.session, std::move(replay));
    m_undo->setScriptWindow(m_host.scriptWindow);
    setObjectName(QStringLiteral("RegisterTools"));

    QMenu* tools = ToolsMenu(m_host.menuBar);
    // The items are the tools' own, so they live as long as what they act on.
    m_mapAction = new QAction(QStringLiteral("Register &map..."), this);
    m_mapAction->setObjectName(QStringLiteral("RegisterMap1"));
    m_mapAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    m_undoAction = new QAction(QStringLiteral("&Undo register change"), this);
    m_undoAction->setObjectName(QStringLiteral("UndoRegisterChange1"));
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redoAction = new QAction(QStringLiteral("&Redo register change"), this);
    m_redoAction->setObjectName(QStringLiteral("RedoRegisterChange1"));
    m_redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // The shortcuts act in the main window (the menu bar is its child) and in the map window.
    for (QAction* action : {m_mapAction, m_undoAction, m_redoAction}) {
        tools->addAction(action);
        m_host.window->addAction(action);
    }

    connect(m_mapAction, &QAction::triggered, this, EventRules::guarded([this] { showMap(); }));
    connect(m_undoAction, &QAction::triggered, this, EventRules::guarded([this] { m_undo->undo(); }));
    connect(m_redoAction, &QAction::triggered, this, EventRules::guarded([this] { m_undo->redo(); }));
    connect(m_undo.get(), &RegisterUndo::availabilityChanged, this, &RegisterMapTools::updateUndoActions);
    // A step still being gathered becomes undoable once its turn of the event loop ends.
    connect(&m_undo->stack(), &QUndoStack::indexChanged, this, &RegisterMapTools::updateUndoActions);
    updateUndoActions();
}

RegisterMapTools::~RegisterMapTools()
{
    // The stack empties itself on the way out; nothing is left to show it.
    disconnect(&m_undo->stack(), nullptr, this, nullptr);
    disconnect(m_undo.get(), nullptr, this, nullptr);
    delete m_mapWindow;
}

void RegisterMapTools::updateUndoActions()
{
    m_undoAction->setEnabled(m_undo->canUndo());
    m_redoAction->setEnabled(m_undo->canRedo());
}

RegisterMapWindow* RegisterMapTools::showMap()
{
    if (!m_mapWindow) {
        m_mapWindow = new RegisterMapWindow(*this, m_host.window);
        for (QAction* action : {m_mapAction, m_undoAction, m_redoAction})
            m_mapWindow->addAction(action);
    }
    m_mapWindow->show();
    m_mapWindow->raise();
    m_mapWindow->activateWindow();
    return m_mapWindow;
}

evm::BoardStatus RegisterMapTools::replayReceiverWord(int subAddress, int word)
{
    // The word goes back field by field, the way the receiver menu sets it.
    for (const ReceiverFieldView& view : m_host.receiverFields) {
        const evm::ReceiverFieldLayout layout = evm::LayoutOf(view.field);
        if (layout.subAddress != subAddress)
            continue;
        const evm::BoardSession& s = *m_host.session;
        const int now = subAddress == evm::ReceiverClockSubAddress ? s.receiverClockWord() : s.receiverFormatWord();
        const unsigned fieldMask = static_cast<uint16_t>(~layout.keepMask);
        if ((static_cast<unsigned>(now) & fieldMask) == (static_cast<unsigned>(word) & fieldMask))
            continue;
        const evm::BoardStatus status =
            m_host.session->setReceiverField(view.field, static_cast<int>((word & fieldMask) >> layout.shift));
        if (!status)
            return status;
    }
    return evm::BoardStatus();
}

bool RegisterMapTools::writeField(const evm::FieldInfo& field, int value)
{
    return writeAll({{&field, field.reg(), value}});
}

bool RegisterMapTools::writeRegister(int address, int value) { return writeAll({{nullptr, address, value}}); }

bool RegisterMapTools::writeAll(std::vector<MapWrite> writes)
{
    std::stable_sort(writes.begin(), writes.end(), [](const MapWrite& a, const MapWrite& b) {
        const int bitA = a.field ? a.field->layout->firstBit : 0;
        const int bitB = b.field ? b.field->layout->firstBit : 0;
        return a.address != b.address ? a.address < b.address : bitA < bitB;
    });
    const evm::BoardSession& s = *m_host.session;
    const evm::RegisterReader image = [&s](int address) {
        return evm::BoardSession::inImage(address) ? s.image(address) : 0;
    };
    // Every field is made from the image as the fields before it left it, and each
    // register is written once, with all its fields, in the order first touched.
    std::vector<evm::RegisterWrite> planned;
    std::map<int, int> after;
    const evm::RegisterReader planning = [&](int address) {
        const auto at = after.find(address);
        return at != after.end() ? at->second : image(address);
    };
    for (const MapWrite& w : writes) {
        const std::vector<evm::RegisterWrite> parts =
            w.field ? evm::FieldCodec::writes(*w.field, w.value, planning)
                    : std::vector<evm::RegisterWrite>{{w.address, w.value & 0xFF}};
        for (const evm::RegisterWrite& r : parts) {
            after[r.address] = r.value;
            const auto known = std::find_if(planned.begin(), planned.end(),
                                            [&](const evm::RegisterWrite& p) { return p.address == r.address; });
            if (known != planned.end())
                known->value = r.value;
            else
                planned.push_back(r);
        }
    }
    // A board shut down (the window closing, an edit committed on the way out) takes no writes.
    if (!m_host.session->isLoaded())
        return false;
    m_undo->endAction();
    bool ok = true;
    {
        const evm::ChangeOriginScope origin(*m_host.session, evm::ChangeOrigin::Map);
        for (const evm::RegisterWrite& r : planned) {
            const int before = evm::BoardSession::inImage(r.address) ? s.image(r.address) : -1;
            if (!m_host.writeRegister(r.address, r.value)) {
                // The board kept its value: so does the image, and nothing after it is written.
                if (before >= 0)
                    m_host.session->setImage(r.address, static_cast<uint8_t>(before));
                ok = false;
                break;
            }
        }
        if (m_host.followImage)
            m_host.followImage(true);
    }
    m_undo->endAction();
    return ok;
}
