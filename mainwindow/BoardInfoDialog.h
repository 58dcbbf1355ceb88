#pragma once
// "Board information": which board library the window runs on and why, the bus,
// the answer of _init, the hardware or remote library's settings in effect and
// the last reason a library gave for not finding its board. Read-only.
#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

class MainWindow;

class BoardInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit BoardInfoDialog(MainWindow* window);

    // The rows shown, label and text, in order.
    static std::vector<std::pair<QString, QString>> Rows(const MainWindow& window);
};

// Adds "Board &information..." to the "&Tools" menu, making that menu before
// "&Help" when the window has none yet.
void AddBoardInformationItem(MainWindow* window);
