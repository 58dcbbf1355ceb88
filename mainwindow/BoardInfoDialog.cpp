/*
 * Builds the rows of the read-only Board information dialog and adds the Tools menu item that
 * opens it. Rows picks the library file (the loaded one, else the chosen one) and its kind. It
 * then adds the library, choice, settings file, bus and _init answer, the environment variables
 * that apply to that kind, and the reasons gathered from the choice and the session. The dialog
 * shows each row as a selectable plain-text label in a form.
 */
#include "mainwindow/BoardInfoDialog.h"

#include "mainwindow/registermap/ToolsMenu.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/BoardChoice.h"
#include "mainwindow/MainWindow.h"
#include "text/NumberText.h"
#include "ui_Main.h"

namespace {

// Reads an environment variable in the local 8-bit encoding; when it is not set, `unset` is shown
// in its place.
QString variable(const char* name, const QString& unset = QStringLiteral("not set: the library's default"))
{
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : unset;
}

QString hex(int value)
{
    return QStringLiteral("0x") + evm::IntToHex(value, 2);
}

}  // namespace

std::vector<std::pair<QString, QString>> BoardInfoDialog::Rows(const MainWindow& window)
{
    const evm::BoardSession& session = window.session();
    const evm::BoardChoice& choice = window.chosenBoard();
    const std::string folder = window.boardLibraryFolder().toStdString();
    const bool loaded = session.isLoaded();
    const std::string path = loaded ? session.loadedPath().toStdString() : choice.path;
    // With a path, the kind comes from evm::KindOfLibrary on that path and the library folder;
    // with no path, the choice's own kind stands.
    const evm::BoardKind kind = !path.empty() ? evm::KindOfLibrary(path, folder) : choice.kind;

    std::vector<std::pair<QString, QString>> rows;
    QString library = QString::fromLatin1(evm::BoardKindName(kind));
    // A choice error replaces the kind's name entirely; otherwise a library that is not loaded is
    // marked "(not loaded)".
    if (!choice.error.empty())
        library = QStringLiteral("none: the choice names no board");
    else if (!loaded)
        library += QStringLiteral(" (not loaded)");
    rows.emplace_back(QStringLiteral("Board library"), library);
    rows.emplace_back(QStringLiteral("Library file"),
                      path.empty() ? QStringLiteral("none") : QString::fromStdString(path));
    rows.emplace_back(QStringLiteral("Chosen by"), QString::fromStdString(evm::DescribeChoiceSource(choice)));
    rows.emplace_back(QStringLiteral("Settings file"),
                      choice.settingsFile.empty() ? QStringLiteral("none (no home folder)")
                                                  : QString::fromStdString(choice.settingsFile) +
                                                        (choice.settingsFileRead ? QStringLiteral(" (read)")
                                                                                 : QStringLiteral(" (not present)")));
    const bool i2c = session.bus() == evm::Bus::I2C;
    rows.emplace_back(QStringLiteral("Bus"), i2c ? QStringLiteral("I2C") : QStringLiteral("SPI"));
    // If the library is not loaded, _init was never called. A handle of 0 means no board was
    // found, and any other handle is shown as found.
    rows.emplace_back(QStringLiteral("_init answered"), !loaded ? QStringLiteral("not called")
                                                        : session.handle() == 0
                                                            ? QStringLiteral("0: no board found")
                                                            : QStringLiteral("%1: board found").arg(session.handle()));

    // The file kind matches both this test and the one below it, so it shows the device and
    // address variables as well as the board server.
    if (kind == evm::BoardKind::Hardware || kind == evm::BoardKind::File) {
        rows.emplace_back(QStringLiteral("I2C device"), variable("EVM_I2C_DEVICE"));
        rows.emplace_back(QStringLiteral("SPI device"), variable("EVM_SPI_DEVICE"));
        // config()[1] is the program's codec address, and shifting it right by one gives the 7-bit
        // I2C form; for example, 0x90 is shown as 0x48.
        const int address = session.config()[1];
        rows.emplace_back(
            QStringLiteral("Codec address"),
            variable("EVM_CODEC_ADDRESS", i2c ? QStringLiteral("%1 on I2C (the program's %2 as a 7-bit address)")
                                                    .arg(hex(address >> 1), hex(address))
                                              : QStringLiteral("not used on SPI")));
        rows.emplace_back(QStringLiteral("Receiver address"), variable("EVM_RECEIVER_ADDRESS"));
        rows.emplace_back(QStringLiteral("SPI mode and clock"),
                          variable("EVM_SPI_MODE", QStringLiteral("default mode")) + QStringLiteral(", ") +
                              variable("EVM_SPI_SPEED_HZ", QStringLiteral("default clock")));
    }
    if (kind == evm::BoardKind::Remote || kind == evm::BoardKind::File)
        rows.emplace_back(QStringLiteral("Board server"), variable("EVM_BOARD_SERVER"));

    // Reasons are joined one per line in a fixed order: the choice error, the load error, the init
    // report, then each passed-over warning. With none at all, the row reads "none".
    QStringList reasons;
    if (!choice.error.empty()) reasons << QString::fromStdString(choice.error);
    if (!session.loadError().isEmpty()) reasons << session.loadError();
    if (!session.initReport().isEmpty()) reasons << session.initReport();
    for (const std::string& warning : choice.warnings)
        reasons << QStringLiteral("passed over: ") + QString::fromStdString(warning);
    rows.emplace_back(QStringLiteral("Last reason given"),
                      reasons.isEmpty() ? QStringLiteral("none") : reasons.join(QLatin1Char('\n')));
    return rows;
}

BoardInfoDialog::BoardInfoDialog(MainWindow* window) : QDialog(window)
{
    setObjectName(QStringLiteral("BoardInformation"));
    setWindowTitle(QStringLiteral("Board information"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Value labels are numbered in row order (BoardInfoValue0, BoardInfoValue1, ...), so a row's
    // text can be found by its index.
    int row = 0;
    for (const auto& [label, text] : Rows(*window)) {
        auto* value = new QLabel(text, this);
        value->setObjectName(QStringLiteral("BoardInfoValue%1").arg(row++));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        form->addRow(label + QLatin1Char(':'), value);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(480);
}

void AddBoardInformationItem(MainWindow* window)
{
    QMenu* tools = ToolsMenu(window->menuBar());
    if (!tools->isEmpty())
        tools->addSeparator();
    QAction* item = tools->addAction(QStringLiteral("Board &information..."));
    item->setObjectName(QStringLiteral("BoardInformation1"));
    QObject::connect(item, &QAction::triggered, window, [window] {
        auto* dialog = new BoardInfoDialog(window);
        // The dialog deletes itself on close, so each use of the menu item builds a new one with
        // the current rows.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
}
