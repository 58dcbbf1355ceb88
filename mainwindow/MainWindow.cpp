/*
 * Builds the main window around a board session it owns, then hands the generated form to a field
 * binder and a set of panels that share one WindowParts. The constructor leaves the session's
 * writes suppressed and history logging off. On the first non-spontaneous show, bringUp loads the
 * board library and opens the board, driving the splash's label and progress bar. Only a
 * successful bring-up refreshes the controls, enables writes and history, and starts the board
 * notices. closeEvent shuts the session down once, and the free RefreshControls refreshes every
 * open main window.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/AboutDialog.h"
#include "mainwindow/BoardNotices.h"
#include "mainwindow/ButtonBitmaps.h"
#include "mainwindow/CompositeFieldsPanel.h"
#include "mainwindow/DirectAccessPanel.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/EvmApplication.h"
#include "mainwindow/FieldBinder.h"
#include "mainwindow/HistoryPanel.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/LiveWindow.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/NotchPanel.h"
#include "mainwindow/Prop.h"
#include "mainwindow/RadioGroup.h"
#include "mainwindow/ReceiverMenu.h"
#include "mainwindow/ScriptController.h"
#include "mainwindow/ScriptProgressDialog.h"
#include "mainwindow/SplashWindow.h"
#include "mainwindow/StatusPanel.h"
#include "mainwindow/ToneControl.h"
#include "mainwindow/registermap/RegisterToolsHook.h"
#include "text/Diagnostics.h"
#include "text/NumberText.h"
#include "ui_Main.h"
#include "ui_splash.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QShowEvent>
#include <QTabBar>

// An owned WidgetModalUi is made only when the caller passes no modal. m_modal then points at
// whichever exists; this relies on m_ownModal being declared before m_modal.
MainWindow::MainWindow(ModalUi* modal, SplashWindow* splash, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TForm1), m_ownModal(modal ? nullptr : new WidgetModalUi),
      m_modal(modal ? modal : m_ownModal.get()), m_splash(splash)
{
    ui->setupUi(this);
    m_boardLibraryFolder = QCoreApplication::applicationDirPath();

    // Writes stay suppressed and history stays off from here until bringUp succeeds. Every failure
    // path there returns before they are turned back on.
    m_session.setWritesSuppressed(true);
    m_session.setLogHistory(false);
    m_session.resetReceiverWords();
    // What the window writes comes from its controls unless a scope says otherwise.
    m_session.setChangeOrigin(evm::ChangeOrigin::Control);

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

    // The configuration is reset after the tabs and image buttons are set up and before the panels
    // are created.
    m_session.resetConfig();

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

    // Every panel gets the same form, session, modal and window. Panels that write directly also
    // receive the refresh callback, so they can re-sync the controls afterwards.
    const WindowParts parts{ui, &m_session, m_modal, this};
    const auto refresh = [this] { refreshControls(); };
    m_binder = new FieldBinder(this, &m_session, FieldBinder::Controls::Required, this);
    m_compositeFields = new CompositeFieldsPanel(parts, this);
    m_tone = new ToneControl(parts, m_binder, this);
    m_status = new StatusPanel(parts, this);
    m_notch = new NotchPanel(parts, this);
    m_directAccess = new DirectAccessPanel(parts, m_status, refresh, this);
    m_receiverMenu = new ReceiverMenu(parts, this);
    m_history = new HistoryPanel(parts, this);
    m_scripts = new ScriptController(parts, refresh, this);
    // The predicate tells BoardNotices that the window is busy in three cases: while writes are
    // suppressed, while any modal widget is active, or while the script progress window is
    // visible.
    m_notices = new BoardNotices(m_session, refresh, [this] {
        ScriptProgressDialog* run = m_scripts->existingProgressDialog();
        return m_session.writesSuppressed() || QApplication::activeModalWidget() || (run && run->isVisible());
    }, this);

    using EventRules::guarded;
    // Each image button sinks on press and rises on release through the two handlers below.
    for (ImageButton* image : ButtonImage) {
        connect(image, &ImageButton::mouseDown, this, &MainWindow::imageButtonDown);
        connect(image, &ImageButton::mouseUp, this, &MainWindow::imageButtonUp);
    }
    connect(ui->imgExit, &ImageButton::clicked, this, guarded([this] { close(); }));
    connect(ui->Exit1, &QAction::triggered, this, guarded([this] { close(); }));
    connect(ui->About2, &QAction::triggered, this, guarded([this] { m_modal->runDialog(aboutDialog()); }));
    // This must come after placeImageButtons, which draws the ImageList1 faces that
    // setPowerButtons picks from.
    setPowerButtons();
    m_registerTools = InstallRegisterTools(*this);
}

MainWindow::~MainWindow()
{
    // The register tools go before ui is deleted, so they never see a half-destroyed form.
    delete m_registerTools;
    // The session's reports have nowhere to go once the panels are gone.
    m_session.setEvents(nullptr);
    delete ui;
}

// The About box is created on first request and parented to the window, so later calls return the
// same dialog.
AboutDialog* MainWindow::aboutDialog()
{
    if (!m_about)
        m_about = new AboutDialog(this);
    return m_about;
}

ScriptProgressDialog* MainWindow::scriptProgress() { return m_scripts->progressDialog(); }

// ImageList1 holds four faces: index 0 is the live ON face and 1 the live OFF face; 2 and 3 are
// their greyed versions. The 80, 53 and 111 arguments are the face widths.
void MainWindow::placeImageButtons()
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
    // Each button's position in this table is its index into ButtonImage. The press and release
    // handlers look a button up by its "Tag" property, so each button's Tag must equal its
    // position here.
    for (int i = 0; i < 7; ++i) {
        ButtonLeft[i] = rest[i].left;
        ButtonTop[i] = rest[i].top;
        ButtonImage[i] = rest[i].image;
    }
    for (int i = 0; i < 7; ++i)
        ButtonImage[i]->setGeometry(ButtonLeft[i], ButtonTop[i], ButtonImage[i]->width(), 24);
}

void MainWindow::setPowerButtons()
{
    // Live only for a regular file, the same test as the click makes.
    const bool on = QFileInfo(QStringLiteral("power_on.csv")).isFile();
    ui->imgPON->setEnabled(on);
    ui->imgPON->setPixmap(ImageList1[on ? 0 : 2]);
    const bool off = QFileInfo(QStringLiteral("power_off.csv")).isFile();
    ui->imgPOFF->setEnabled(off);
    ui->imgPOFF->setPixmap(ImageList1[off ? 1 : 3]);
}

QString MainWindow::statusText() const { return m_statusText->text(); }

void MainWindow::setStatusText(const QString& text)
{
    m_statusText->setText(text);
    // The status is the bring-up's outcome; logged so it can be seen without a screen.
    qCInfo(lcBoard).noquote() << "Status:" << text;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Bring-up runs once, on the first show that the program itself requests. A spontaneous show
    // from the window system does not trigger it.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        bringUp();
    }
}

void MainWindow::bringUp()
{
    ui->Memo1->clear();
    // Bring-up runs before the user can act: input that comes meanwhile is dropped.
    const InputGate gate;
    SplashWindow* splash = m_splash;
    if (splash) {
        splash->ui->Label1->setText(QStringLiteral("Loading..."));
        LiveWindow::ShowPainted(splash);
    }

    QProgressBar* bar = splash ? splash->ui->ProgressBar1 : nullptr;
    evm::BringUpOptions steps;
    steps.load = [this](evm::BoardSession& session) {
        return evm::LoadChosenBoard(session, m_boardLibraryFolder, m_chosenBoard);
    };
    steps.opened = [this, splash, bar] {
        setStatusText(QStringLiteral("Ready"));
        if (splash) {
            splash->ui->Label1->setText(QStringLiteral("Initializing..."));
            // The bar counts one step per start-up read. For example, a first read of 2 and a last
            // read of 5 give a range of 0 to 4.
            bar->setRange(0, evm::StartUpReadLast - evm::StartUpReadFirst + 1);
            bar->setValue(0);
            splash->repaint();
            bar->setVisible(true);
            LiveWindow::PaintNow(splash);
        }
    };
    steps.progress = [bar](int i, int) {
        if (bar) {
            bar->setValue(i);
            LiveWindow::PaintNow(bar);
        }
    };
    const evm::BringUpResult result = m_session.bringUp(steps);
    // On a library failure the window is left with writes suppressed, history off and notices
    // never started.
    if (result == evm::BringUpResult::LibraryMissing || result == evm::BringUpResult::LibraryInvalid) {
        // The splash window stays up, and above this window once it is mapped.
        if (splash)
            splash->keepAbove(this);
        modal().message(this, QStringLiteral("DLL error"),
                        result == evm::BringUpResult::LibraryMissing ? QStringLiteral("Cannot load DLL")
                                                                     : QStringLiteral("Invalid DLL"),
                        ModalUi::Icon::Error);
        return;
    }
    // When no board is found the splash is hidden, but the session stays in its suppressed state.
    if (result == evm::BringUpResult::NoBoard) {
        if (splash)
            splash->hide();
        setStatusText(QStringLiteral("No EVM was found"));
        modal().message(this, QStringLiteral("Error"), QStringLiteral("No EVM was foud"), ModalUi::Icon::Error);
        return;
    }

    // Controls are set from the session's image while writes are still suppressed. Writes are
    // enabled only after this refresh.
    refreshControls();

    m_session.setWritesSuppressed(false);
    m_session.setLogHistory(true);
    m_notices->start();
    if (splash)
        splash->hide();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // m_closed makes shutDown run once, even if closeEvent is delivered more than once.
    if (!m_closed) {
        m_closed = true;
        m_session.shutDown();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::refreshControls()
{
    // Refresh order is the binder first, then the notch panel, then the composite fields.
    ui->PageControl1->setFocus();
    m_binder->refresh();
    m_notch->refresh();
    m_compositeFields->refresh();
}

void MainWindow::communicationError(const QString& text)
{
    // The failed script line is shown in the progress window before the message box opens.
    m_scripts->showFailedLine();
    modal().message(this, ApplicationTitle, text, ModalUi::Icon::None);
}

void MainWindow::historyLine(int32_t address, int32_t value) { m_history->append(address, value); }

void MainWindow::imageButtonDown(ImageButton* sender)
{
    const int index = sender->property("Tag").toInt();
    // The pressed button moves down and right by one pixel and is 23 pixels high. Its bottom edge
    // therefore stays put: with a top of 25, the rest state gives 25 + 24 = 49 and the pressed
    // state gives 26 + 23 = 49.
    ButtonImage[index]->setGeometry(ButtonLeft[index] + 1, ButtonTop[index] + 1, ButtonImage[index]->width(), 23);
}

void MainWindow::imageButtonUp(ImageButton* sender)
{
    const int index = sender->property("Tag").toInt();
    // Release restores the rest geometry stored by placeImageButtons.
    ButtonImage[index]->setGeometry(ButtonLeft[index], ButtonTop[index], ButtonImage[index]->width(), 24);
}

// For code that changed a session's image behind its window (tests, benchmarks):
// every main window sets its controls again.
void RefreshControls()
{
    // Only top-level widgets are searched, and those that are not a MainWindow are skipped.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(top))
            window->refreshControls();
}
