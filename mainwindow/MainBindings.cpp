// The binding tables, the wiring of every handler, and the shared handlers of
// check boxes, lists, radio groups and sliders.
#include "codec/Gain.h"
#include "core/Fields.h"
#include "core/RegisterMap.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/Main.h"
#include "mainwindow/RadioGroup.h"
#include "text/NumberText.h"
#include "ui_Main.h"

#include <QAction>
#include <QCheckBox>
#include <QHash>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <algorithm>

// Each row of a binding table comes from the core's register map. The map's `row` picks the slot
// in the table of its kind, so a table row and a map entry always agree. A table slot that no map
// entry names keeps its zeroed default.
void TForm1::fillBindingTables()
{
    // Which register and bits each control stands for is data of the core's
    // register map; a table row is the map's row of the control found by name.
    // One pass over the form's widgets, not one search per control.
    QHash<QString, QWidget*> byName;
    // If two children share an object name, QHash::insert keeps only the last one found.
    for (QWidget* w : findChildren<QWidget*>())
        byName.insert(w->objectName(), w);
    // The null pointer argument only carries the control type T. qobject_cast yields null both
    // when the name is absent and when the widget is of another type, and either case stops the
    // program through qFatal.
    auto find = [&byName]<typename T>(const char* name, T*) {
        T* control = qobject_cast<T*>(byName.value(QString::fromLatin1(name)));
        if (!control)
            qFatal("the register map names a control the form lacks: %s", name);
        return control;
    };
    // Map entries of any other kind do not take part in a binding table and are skipped.
    for (const evm::RegisterField& f : evm::RegisterMap()) {
        const auto reg = static_cast<uint8_t>(f.reg);
        switch (f.kind) {
        case evm::FieldKind::Check:
            CheckTable[f.row] = {reg, f.firstBit, find(f.control, static_cast<QCheckBox*>(nullptr))};
            break;
        case evm::FieldKind::List:
            ComboTable[f.row] = {reg, f.firstBit, f.width, find(f.control, static_cast<QComboBox*>(nullptr))};
            break;
        case evm::FieldKind::Radio:
            RadioTable[f.row] = {reg, f.firstBit, find(f.control, static_cast<RadioGroup*>(nullptr))};
            break;
        case evm::FieldKind::Slider:
            // A slider row needs two controls, the slider and its companion line edit; a missing
            // one of either is fatal.
            TrackTable[f.row] = {reg, f.offset, find(f.control, static_cast<QSlider*>(nullptr)),
                                 find(f.companion, static_cast<QLineEdit*>(nullptr))};
            break;
        default:
            break;
        }
    }
    ui->rgD2S->collectButtons();
    ui->rgSDAS->collectButtons();
}

// Reads the binding tables, so it must run after fillBindingTables, as FormCreate does. Each
// lambda captures its own control, so one shared handler learns which row it serves.
void TForm1::connectHandlers()
{
    using namespace EventRules;
    for (const CheckBinding& row : CheckTable)
        onCheckBoxClick(row.Box, [this, box = row.Box] { CheckBoxChecked(box); });
    for (const ComboBinding& row : ComboTable) {
        if (row.Box != ui->cbBitLen)  // shows its field, but has no change handler
            onListChange(row.Box, [this, list = row.Box] { ComboBoxChange(list); });
    }
    for (const RadioBinding& row : RadioTable)
        onRadioGroupClick(row.Group, [this, group = row.Group] { RadioGroupClick(group); });
    for (const TrackBinding& row : TrackTable) {
        onTrackChange(row.Track, [this, track = row.Track] { TrackChange(track); });
        onEditKeys(row.Edit, [this, edit = row.Edit](int key) { TrackEditKeyUp(edit, key); });
    }

    // cbPG1 and cbPG2 share one handler.
    onListChange(ui->cbCMS, [this] { cbCMSChange(); });
    onListChange(ui->cbHPF, [this] { cbHPFChange(); });
    onListChange(ui->cbPG1, [this] { cbPG12Change(); });
    onListChange(ui->cbPG2, [this] { cbPG12Change(); });
    onCheckBoxClick(ui->cToneControl, [this] { cToneControlClick(); });
    for (QCheckBox* box : {ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR})
        onCheckBoxClick(box, [this, box] { StatusClick(box); });
    connect(ui->btnStatusRead, &QPushButton::clicked, this, guarded([this] { btnStatusReadClick(); }));
    connect(ui->bNFilter1, &QPushButton::clicked, this, guarded([this] { bNFilter1Click(); }));
    connect(ui->bNFilter2, &QPushButton::clicked, this, guarded([this] { bNFilter2Click(); }));
    connect(ui->btnCalc1, &QPushButton::clicked, this, guarded([this] { btnCalc1Click(); }));
    connect(ui->btnCalc2, &QPushButton::clicked, this, guarded([this] { btnCalc2Click(); }));

    onEditKeys(ui->RDA_reg, [this](int key) { RDA_regKeyUp(key); });
    onEditKeys(ui->RDA_data, [this](int key) { RDA_dataKeyUp(key); });

    // Every image button's press and release moves it by one pixel through imgMouseDown and
    // imgMouseUp. These use the button's Tag as the index into ButtonLeft, ButtonTop and
    // ButtonImage.
    for (ImageButton* image : {ui->imgPON, ui->imgPOFF, ui->imgSave, ui->imgClear, ui->imgRead, ui->imgWrite, ui->imgExit}) {
        connect(image, &ImageButton::mouseDown, this, &TForm1::imgMouseDown);
        connect(image, &ImageButton::mouseUp, this, &TForm1::imgMouseUp);
    }
    connect(ui->imgPON, &ImageButton::clicked, this, guarded([this] { bPONClick(); }));
    connect(ui->imgPOFF, &ImageButton::clicked, this, guarded([this] { bPOFFClick(); }));
    connect(ui->imgSave, &ImageButton::clicked, this, guarded([this] { bSaveHistryClick(); }));
    connect(ui->imgClear, &ImageButton::clicked, this, guarded([this] { bClearHistryClick(); }));
    connect(ui->imgRead, &ImageButton::clicked, this, guarded([this] { ReadClick(); }));
    connect(ui->imgWrite, &ImageButton::clicked, this, guarded([this] { WriteClick(); }));
    connect(ui->imgExit, &ImageButton::clicked, this, guarded([this] { ExitClick(); }));

    connect(ui->Open1, &QAction::triggered, this, guarded([this] { Open1Click(); }));
    connect(ui->SaveRegisterDump, &QAction::triggered, this, guarded([this] { SaveRegisterDumpClick(); }));
    connect(ui->Exit1, &QAction::triggered, this, guarded([this] { ExitClick(); }));
    connect(ui->About2, &QAction::triggered, this, guarded([this] { About2Click(); }));
    connect(ui->IIC1, &QAction::triggered, this, guarded([this] { IIC1Click(); }));
    connect(ui->SPI1, &QAction::triggered, this, guarded([this] { SPI1Click(); }));
    for (QAction* item : {ui->N256fs1, ui->N384fs1, ui->N512fs1, ui->N512fs2})
        connect(item, &QAction::triggered, this, guarded([this, item] { PLL_SCLKClick(item); }));
    for (QAction* item : {ui->N112896MHz1, ui->N12288MHz1, ui->N169344MHz1, ui->N225792MHz1, ui->N24576MHz1,
                          ui->N338688MHz1, ui->NoXtal})
        connect(item, &QAction::triggered, this, guarded([this, item] { XINClick(item); }));
    for (QAction* item : {ui->N111, ui->N121})
        connect(item, &QAction::triggered, this, guarded([this, item] { CKDIVClick(item); }));
    for (QAction* item : {ui->LeftJustified1, ui->IIS1, ui->RightJustified1})
        connect(item, &QAction::triggered, this, guarded([this, item] { AudioFormatClick(item); }));
}

// ---- shared handlers ----

namespace {
// A control without a "Tag" property gives an invalid QVariant, and toInt turns that into 0, i.e.
// row 0.
int tagOf(const QObject* sender) { return sender->property("Tag").toInt(); }
// The field is looked up by the control's object name, the same name the register map used to find
// the control.
const evm::FieldInfo& fieldOf(const QObject* control) { return *evm::FindFieldById(control->objectName()); }
}  // namespace

// Gives the field of `control` the value `value`: the codec makes the register writes.
void TForm1::writeField(const QObject* control, int value)
{
    // The codec reads current register values through this lambda. Any address outside the
    // session's register image reads as 0. The resulting writes go out in the order the codec
    // returns them.
    const evm::BoardSession& board = Board;
    const auto writes = evm::FieldCodec::writes(fieldOf(control), value, [&board](int address) {
        return evm::BoardSession::inImage(address) ? board.image(address) : 0;
    });
    for (const evm::RegisterWrite& w : writes)
        WriteRegister(w.address, w.value);
}

// A check box's field takes 1 when checked and 0 when not.
void TForm1::CheckBoxChecked(QCheckBox* sender) { writeField(sender, sender->isChecked() ? 1 : 0); }

// A list's field value is the index of the chosen item, so the item order must match the field's
// codes.
void TForm1::ComboBoxChange(QComboBox* sender) { writeField(sender, sender->currentIndex()); }

void TForm1::RadioGroupClick(RadioGroup* sender) { writeField(sender, sender->itemIndex()); }

// TrackGuard is 0 while the slider's edit text and register writes are being made. During that
// time a nested TrackChange, and TrackEditKeyUp, return at once instead of feeding back into each
// other.
void TForm1::TrackChange(QSlider* sender)
{
    if (!TrackGuard)
        return;
    TrackGuard = 0;
    const TrackBinding& e = TrackTable[tagOf(sender)];
    const evm::FieldInfo& field = fieldOf(sender);
    const int p = sender->value();
    // The edit is updated before the write, so it already shows the new position if the write
    // raises an error box.
    e.Edit->setText(evm::FieldCodec::positionText(field, p));
    // The guard is restored even when the write's error box is closed by an exception.
    struct Restore {
        uint8_t& guard;
        ~Restore() { guard = 1; }
    } restore{TrackGuard};
    writeField(sender, evm::FieldCodec::valueAtSliderPosition(field, p));
}

// Only Enter acts, and only while no TrackChange is in progress.
void TForm1::TrackEditKeyUp(QLineEdit* sender, int key)
{
    if (key != EventRules::EnterKey || !TrackGuard)
        return;
    const TrackBinding& e = TrackTable[tagOf(sender)];
    QSlider* track = e.Track;
    // An Offset of 0 marks a gain slider, whose edit holds a dB value rather than a raw position.
    if (e.Offset == 0) {
        // A value beyond the float range is an overflow error before anything moves.
        const float x = evm::DoubleToSingle(evm::StrToFloat(sender->text()));
        track->setValue(evm::DbToGainCode(x));
        // The edit is rewritten from the code the slider actually holds. Text beyond the slider's
        // range therefore comes back as the dB value of the nearest end.
        sender->setText(evm::FormatDb(evm::GainCodeToDb(track->value())));
        return;
    }
    // A negative Offset means the edit shows the position with its sign flipped. For example, "5"
    // becomes -5 before clamping.
    int64_t n = evm::StrToInt(sender->text());
    if (e.Offset < 0)
        n = -n;
    // The value is clamped in 64 bits before narrowing, so a very large number typed in lands on
    // the slider's end instead of wrapping.
    track->setValue(static_cast<int>(std::clamp<int64_t>(n, track->minimum(), track->maximum())));
}
