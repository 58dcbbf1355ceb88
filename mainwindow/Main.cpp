#include "mainwindow/Main.h"

#include "app/EvmApplication.h"
#include "app/splash.h"
#include "codec/ReceiverWords.h"
#include "text/Diagnostics.h"
#include "mainwindow/ButtonBitmaps.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/LiveWindow.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/RadioGroup.h"
#include "mainwindow/Prop.h"
#include "mainwindow/about.h"
#include "mainwindow/registermap/RegisterToolsHook.h"
#include "scripts/RegisterLine.h"
#include "mainwindow/scrProg.h"
#include "text/NumberText.h"
#include "ui_Main.h"
#include "ui_splash.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QTabBar>

TForm1* Form1 = nullptr;

TForm1::TForm1(ModalUi* modal, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TForm1), m_ownModal(modal ? nullptr : new WidgetModalUi),
      m_modal(modal ? modal : m_ownModal.get())
{
    ui->setupUi(this);
    BoardLibraryFolder = QCoreApplication::applicationDirPath();
    FormCreate();
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
    delete ui;
}

void TForm1::FormCreate()
{
    Board.setWritesSuppressed(true);
    Board.setLogHistory(false);
    TrackGuard = 1;
    Board.resetReceiverWords();
    // What the window writes comes from its controls unless a scope says otherwise.
    Board.setChangeOrigin(evm::ChangeOrigin::Control);

    setWindowTitle(QStringLiteral("EVM Controller"));
    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("StatusText"));
    ui->StatusBar1->addWidget(m_statusText, 1);
    ui->StatusBar1->setSizeGripEnabled(false);
    ui->StatusBar1->setFixedHeight(19);
    // The client area is 739 x 523 below the menu bar, and the user cannot resize it.
    setFixedSize(739, 523 + menuBar()->sizeHint().height());
    move(193, 113);
    ui->Image1->setPixmap(DrawTitleBanner());
    // A hidden tab must never be selected. This tab bar still steps onto hidden
    // tabs with the keyboard and the wheel, but skips disabled ones; disabling the
    // tab alone (not the page) leaves the page's controls working.
    for (QWidget* page : {ui->TabSheet3, ui->TabSheet7, ui->TabSheet8}) {
        const int index = ui->PageControl1->indexOf(page);
        ui->PageControl1->setTabVisible(index, false);
        ui->PageControl1->tabBar()->setTabEnabled(index, false);
    }
    ui->PageControl1->setCurrentIndex(0);

    placeImageButtons();

    Board.resetConfig();

    // Disabled captions in the grey a desktop uses, legible on the silver face
    // (the style's own disabled grey nearly matches it).
    QPalette look = palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        look.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    setPalette(look);

    // The calculator's texts are decimal numbers read with the regional separator.
    for (QLineEdit* edit : {ui->edF0, ui->edFb, ui->edFs})
        edit->setText(edit->text().replace(QLatin1Char('.'), evm::RegionalDecimalSeparator()));

    GroupRadioMenuItems(ui->MainMenu1);
    fillBindingTables();
    connectHandlers();
    setPowerButtons();
    InstallRegisterTools(*this);
}

void TForm1::placeImageButtons()
{
    ImageList1[0] = DrawButtonFace(QStringLiteral("All Power ON"), RedFace, 111);
    ImageList1[1] = DrawButtonFace(QStringLiteral("All Power OFF"), BlueFace, 111);
    ImageList1[2] = DrawButtonFace(QStringLiteral("All Power ON"), GreyFace, 111);
    ImageList1[3] = DrawButtonFace(QStringLiteral("All Power OFF"), GreyFace, 111);
    ui->imgSave->setPixmap(DrawButtonFace(QStringLiteral("Save"), GreyFace, 80));
    ui->imgClear->setPixmap(DrawButtonFace(QStringLiteral("Clear"), GreyFace, 80));
    ui->imgRead->setPixmap(DrawButtonFace(QStringLiteral("Read"), GreyFace, 53));
    ui->imgWrite->setPixmap(DrawButtonFace(QStringLiteral("Write"), GreyFace, 53));
    ui->imgExit->setPixmap(DrawButtonFace(QStringLiteral("EXIT"), GreyFace, 111));

    const struct {
        int left, top;
        ImageButton* image;
    } rest[7] = {{27, 25, ui->imgPON},  {163, 25, ui->imgPOFF},  {28, 298, ui->imgSave}, {116, 298, ui->imgClear},
                 {96, 32, ui->imgRead}, {152, 32, ui->imgWrite}, {600, 460, ui->imgExit}};
    for (int i = 0; i < 7; ++i) {
        ButtonLeft[i] = rest[i].left;
        ButtonTop[i] = rest[i].top;
        ButtonImage[i] = rest[i].image;
    }
    for (int i = 0; i < 7; ++i)
        ButtonImage[i]->setGeometry(ButtonLeft[i], ButtonTop[i], ButtonImage[i]->width(), 24);
}

void TForm1::setPowerButtons()
{
    // Live only for a regular file, the same test as the click makes.
    const bool on = QFileInfo(QStringLiteral("power_on.csv")).isFile();
    ui->imgPON->setEnabled(on);
    ui->imgPON->setPixmap(ImageList1[on ? 0 : 2]);
    const bool off = QFileInfo(QStringLiteral("power_off.csv")).isFile();
    ui->imgPOFF->setEnabled(off);
    ui->imgPOFF->setPixmap(ImageList1[off ? 1 : 3]);
}

QString TForm1::StatusText() const { return m_statusText->text(); }

void TForm1::setStatusText(const QString& text)
{
    m_statusText->setText(text);
    // The status is the bring-up's outcome; logged so it can be seen without a screen.
    qCInfo(lcBoard).noquote() << "Status:" << text;
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        FormShow();
    }
}

void TForm1::FormShow()
{
    ui->Memo1->clear();
    // Bring-up runs before the user can act: input that comes meanwhile is dropped.
    const InputGate gate;
    if (SplashForm) {
        SplashForm->ui->Label1->setText(QStringLiteral("Loading..."));
        LiveWindow::ShowPainted(SplashForm);
    }

    QProgressBar* bar = SplashForm ? SplashForm->ui->ProgressBar1 : nullptr;
    evm::BringUpOptions steps;
    steps.load = [this](evm::BoardSession& session) {
        return evm::LoadChosenBoard(session, BoardLibraryFolder, ChosenBoard);
    };
    steps.opened = [this, bar] {
        setStatusText(QStringLiteral("Ready"));
        if (SplashForm) {
            SplashForm->ui->Label1->setText(QStringLiteral("Initializing..."));
            bar->setRange(0, evm::StartUpReadLast - evm::StartUpReadFirst + 1);
            bar->setValue(0);
            SplashForm->repaint();
            bar->setVisible(true);
            LiveWindow::PaintNow(SplashForm);
        }
    };
    steps.progress = [bar](int i, int) {
        if (bar) {
            bar->setValue(i);
            LiveWindow::PaintNow(bar);
        }
    };
    const evm::BringUpResult result = Board.bringUp(steps);
    if (result == evm::BringUpResult::LibraryMissing || result == evm::BringUpResult::LibraryInvalid) {
        // The splash window stays up, and above this window once it is mapped.
        if (SplashForm)
            SplashForm->keepAbove(this);
        modal().message(this, QStringLiteral("DLL error"),
                        result == evm::BringUpResult::LibraryMissing ? QStringLiteral("Cannot load DLL")
                                                                     : QStringLiteral("Invalid DLL"),
                        ModalUi::Icon::Error);
        return;
    }
    if (result == evm::BringUpResult::NoBoard) {
        if (SplashForm)
            SplashForm->hide();
        setStatusText(QStringLiteral("No EVM was found"));
        modal().message(this, QStringLiteral("Error"), QStringLiteral("No EVM was foud"), ModalUi::Icon::Error);
        return;
    }

    RefreshControls();

    Board.setWritesSuppressed(false);
    Board.setLogHistory(true);
    if (SplashForm)
        SplashForm->hide();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

void TForm1::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    Board.shutDown();
}

// ---- register access ----

void TForm1::WriteRegister(int32_t address, int32_t value) { Board.writeRegister(address, value); }

uint8_t TForm1::ReadRegister(int32_t address) { return Board.readRegister(address); }

void TForm1::WriteReceiverWord(int32_t subAddress, uint16_t word) { Board.writeReceiverWord(subAddress, word); }

void TForm1::showCommunicationError(const QString& text)
{
    // In a script run, the progress window shows the line that failed.
    if (scriptProgress && scriptProgress->isVisible())
        scriptProgress->showLine();
    modal().message(this, ApplicationTitle, text, ModalUi::Icon::None);
}

void TForm1::appendHistoryLine(int32_t address, int32_t value)
{
    // Appending to the memo one line at a time costs far more than the write
    // itself, so lines are gathered and appended in batches: when control returns
    // to the event loop, or once a batch is large enough to keep each append short.
    constexpr int LinesPerBatch = 256;
    if (m_pendingHistoryLines > 0)
        m_pendingHistory += QLatin1Char('\n');
    m_pendingHistory += evm::RegisterLine(address, value);
    if (++m_pendingHistoryLines >= LinesPerBatch) {
        FlushHistory();
        // The memo queues a call of its own for every append; delivered now, they
        // cannot pile up while writes go on without a turn of the event loop.
        QCoreApplication::sendPostedEvents(ui->Memo1, QEvent::MetaCall);
    }
    // One queued flush at a time, whatever the batches flushed meanwhile.
    if (m_pendingHistoryLines > 0 && !m_historyFlushQueued) {
        m_historyFlushQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_historyFlushQueued = false;
                FlushHistory();
            },
            Qt::QueuedConnection);
    }
}

void TForm1::FlushHistory()
{
    if (m_pendingHistoryLines == 0)
        return;
    // The memo's own append: a logged line never continues a long pasted line the cursor is in.
    ui->Memo1->appendPlainText(m_pendingHistory);
    m_pendingHistory.clear();
    m_pendingHistoryLines = 0;
}

// ---- command surface ----

void TForm1::ExitClick() { close(); }

void TForm1::About2Click()
{
    if (AboutDialog)
        modal().runDialog(AboutDialog);
}

void TForm1::imgMouseDown(ImageButton* sender)
{
    const int index = sender->property("Tag").toInt();
    ButtonImage[index]->setGeometry(ButtonLeft[index] + 1, ButtonTop[index] + 1, ButtonImage[index]->width(), 23);
}

void TForm1::imgMouseUp(ImageButton* sender)
{
    const int index = sender->property("Tag").toInt();
    ButtonImage[index]->setGeometry(ButtonLeft[index], ButtonTop[index], ButtonImage[index]->width(), 24);
}
