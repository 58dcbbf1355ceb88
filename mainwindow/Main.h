#pragma once
// The main window: a view over the core's board session. It owns the session, the
// binding tables and every handler of the program; the board access, the register
// image, the script runner and the files are the core's.
#include "core/BoardChoice.h"
#include "core/BoardSession.h"

#include <QMainWindow>
#include <QPixmap>
#include <cstdint>
#include <memory>

class QAction;
class QLabel;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class ImageButton;
class RadioGroup;
class ModalUi;

namespace Ui {
class TForm1;
}

struct CheckBinding {
    uint8_t Register;
    int32_t Bit;
    QCheckBox* Box;
};

struct ComboBinding {
    uint8_t Register;
    int32_t Shift;
    int32_t Width;
    QComboBox* Box;
};

struct RadioBinding {
    uint8_t Register;
    int32_t Bit;
    RadioGroup* Group;
};

struct TrackBinding {
    uint8_t Register;
    int32_t Offset;
    QSlider* Track;
    QLineEdit* Edit;
};

inline constexpr int FirstCodecRegister = evm::FirstImageRegister;
inline constexpr int CodecRegisterCount = evm::ImageRegisterCount;  // 0x40..0x7E

class TForm1 : public QMainWindow, private evm::SessionEvents {
    Q_OBJECT
public:
    // `modal` answers every dialog; null means the real widgets.
    explicit TForm1(ModalUi* modal = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1* ui;
    ModalUi& modal() { return *m_modal; }

    // Where the board library is looked for first; the executable's folder by default.
    QString BoardLibraryFolder;
    // The user's choice of board library, when the program was given one; none by default.
    evm::BoardChoice ChosenBoard;

    // Board access: the core's session holds the board's state; the window reads
    // it through the session's accessors and signals.
    evm::BoardSession Board{this};
    uint8_t TrackGuard = 1;

    // Image buttons
    int ButtonLeft[7] = {};
    int ButtonTop[7] = {};
    ImageButton* ButtonImage[7] = {};
    QPixmap ImageList1[4];

    // Binding tables: a bound control's Tag is its row.
    CheckBinding CheckTable[48] = {};
    ComboBinding ComboTable[38] = {};
    RadioBinding RadioTable[2] = {};
    TrackBinding TrackTable[11] = {};

    // The status bar's one panel of simple text.
    QString StatusText() const;
    void setStatusText(const QString& text);

    // Register access
    void WriteRegister(int32_t address, int32_t value);
    uint8_t ReadRegister(int32_t address);
    void WriteReceiverWord(int32_t subAddress, uint16_t word);
    // Writes the registers that give the field shown by `control` the value `value`.
    void writeField(const QObject* control, int value);
    void RunScript(const QString& path);

    // Life cycle
    void FormCreate();
    void FormShow();
    void FormClose();

    // Command surface
    void ExitClick();
    void About2Click();
    void imgMouseDown(ImageButton* sender);
    void imgMouseUp(ImageButton* sender);

    // Bound controls
    void CheckBoxChecked(QCheckBox* sender);
    void ComboBoxChange(QComboBox* sender);
    void RadioGroupClick(RadioGroup* sender);
    void TrackChange(QSlider* sender);
    void TrackEditKeyUp(QLineEdit* sender, int key);

    // Fields with handlers of their own
    void cbCMSChange();
    void cbHPFChange();
    void cbPG12Change();
    void cToneControlClick();
    void StatusClick(QCheckBox* sender);
    void btnStatusReadClick();
    void bNFilter1Click();
    void bNFilter2Click();
    void btnCalc1Click();
    void btnCalc2Click();

    // Scripts and files
    void Open1Click();
    void bPONClick();
    void bPOFFClick();
    void SaveRegisterDumpClick();
    void bSaveHistryClick();
    void bClearHistryClick();
    // The history as it is saved: every memo line ended by CR LF.
    QString HistoryText();
    // Puts history lines that are still gathered into the memo.
    void FlushHistory();

    // Bus and direct access
    void IIC1Click();
    void SPI1Click();
    void ReadClick();
    void WriteClick();
    void RDA_regKeyUp(int key);
    void RDA_dataKeyUp(int key);

    // Receiver menu
    void PLL_SCLKClick(QAction* sender);
    void XINClick(QAction* sender);
    void CKDIVClick(QAction* sender);
    void AudioFormatClick(QAction* sender);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fillBindingTables();
    void connectHandlers();
    void placeImageButtons();
    void setPowerButtons();
    // What the session reports: error boxes and history lines.
    void communicationError(const QString& text) override { showCommunicationError(text); }
    void historyLine(int32_t address, int32_t value) override { appendHistoryLine(address, value); }
    void showCommunicationError(const QString& text);
    void showScriptError(const QString& text);
    void changeBus(QAction* item, bool i2c);
    void loadNotchFilter(QLineEdit* a1, QLineEdit* a2, QPushButton* update);
    void calculateNotch(QLineEdit* a1, QLineEdit* a2);
    QString chooseSaveFile();
    void saveText(const QString& path, const QByteArray& contents);
    void appendHistoryLine(int32_t address, int32_t value);

    QLabel* m_statusText = nullptr;
    QString m_pendingHistory;
    int m_pendingHistoryLines = 0;
    bool m_historyFlushQueued = false;
    std::unique_ptr<ModalUi> m_ownModal;
    ModalUi* m_modal;
    bool m_shown = false;
    bool m_closed = false;
    int m_statusDepth = 0;
};

extern TForm1* Form1;
