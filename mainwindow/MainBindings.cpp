// The binding tables, the wiring of every handler, and the shared handlers of
// check boxes, lists, radio groups and sliders.
#include "codec/Gain.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/Main.h"
#include "mainwindow/RadioGroup.h"
#include "text/NumberText.h"
#include "ui_Main.h"

#include <QAction>
#include <algorithm>

void TForm1::fillBindingTables()
{
    const CheckBinding checks[48] = {
        {0x40, 6, ui->cHMUL},  {0x41, 6, ui->cHMUR},  {0x42, 6, ui->cSMUL},       {0x43, 6, ui->cSMUR},
        {0x44, 6, ui->cPMUL},  {0x45, 6, ui->cPMUR},  {0x47, 4, ui->cSPSE},       {0x48, 0, ui->cPMXL},
        {0x48, 1, ui->cPMXR},  {0x49, 0, ui->cPSPL},  {0x49, 1, ui->cPSPR},       {0x49, 2, ui->cPHPL},
        {0x49, 3, ui->cPHPR},  {0x49, 4, ui->cPHPC},  {0x49, 5, ui->cPDAL},       {0x49, 6, ui->cPDAR},
        {0x49, 7, ui->cPBIS},  {0x4A, 0, ui->cPCOM},  {0x4B, 0, ui->cSDSL},       {0x4B, 1, ui->cSDSR},
        {0x4B, 2, ui->cSDHL},  {0x4B, 3, ui->cSDHR},  {0x4B, 4, ui->cSDHC},       {0x4B, 6, ui->cHPDE},
        {0x51, 4, ui->cRMUR},  {0x51, 5, ui->cRMUL},  {0x52, 0, ui->cPADL},       {0x52, 1, ui->cPADR},
        {0x52, 2, ui->cPMCB},  {0x52, 3, ui->cPADS},  {0x52, 4, ui->cPAIL},       {0x52, 5, ui->cPAIR},
        {0x53, 7, ui->cEnableALC}, {0x56, 3, ui->cLoopBack}, {0x58, 0, ui->cMXL0}, {0x58, 1, ui->cMXL1},
        {0x58, 2, ui->cMXL2},  {0x58, 4, ui->cMXR0},  {0x58, 5, ui->cMXR1},       {0x58, 6, ui->cMXR2},
        {0x5A, 0, ui->cGR20L}, {0x5A, 1, ui->cGR20R}, {0x5C, 7, ui->cLPAE},       {0x5F, 6, ui->c3DEN},
        {0x60, 6, ui->cNEN1},  {0x60, 7, ui->cNEN2},  {0x4E, 7, ui->cEnableALC_DAC}, {0x7D, 7, ui->cHPCC},
    };
    std::copy(std::begin(checks), std::end(checks), CheckTable);

    const ComboBinding combos[38] = {
        {0x46, 0, 1, ui->cbOVER},        {0x46, 2, 2, ui->cbSPX},          {0x46, 4, 2, ui->cbPFM},
        {0x46, 6, 2, ui->cbDEM},         {0x47, 0, 2, ui->cbDFQ},          {0x47, 2, 2, ui->cbSPS},
        {0x4A, 1, 1, ui->cbSPKS},        {0x4A, 2, 2, ui->cbHPS},          {0x4B, 7, 1, ui->cbHPDP},
        {0x4C, 0, 1, ui->cbRLSL},        {0x4C, 1, 1, ui->cbRLSR},         {0x4C, 2, 1, ui->cbRLHL},
        {0x4C, 3, 1, ui->cbRLHR},        {0x4C, 4, 1, ui->cbRLHC},         {0x51, 0, 2, ui->cbRFM},
        {0x51, 2, 1, ui->cbDSMC},        {0x53, 0, 2, ui->cbGainLevel},    {0x53, 2, 2, ui->cbCompression},
        {0x53, 4, 1, ui->cbAttack},      {0x53, 5, 1, ui->cbRecovery},     {0x54, 2, 1, ui->cbMasterSlave},
        {0x55, 0, 6, ui->cbNPR},         {0x56, 0, 1, ui->cbZeroX},        {0x56, 4, 3, ui->cbMSR},
        {0x56, 7, 1, ui->cbMBST},        {0x57, 0, 2, ui->cbMUX1},         {0x57, 4, 2, ui->cbMUX2},
        {0x59, 0, 3, ui->cbGML},         {0x59, 4, 3, ui->cbGMR},          {0x5A, 4, 2, ui->cbCMT},
        {0x5F, 0, 4, ui->cb3DP},         {0x5F, 4, 1, ui->cb3FL0},         {0x60, 0, 1, ui->cbMXEN},
        {0x4E, 0, 2, ui->cbGainLevelDAC}, {0x4E, 2, 2, ui->cbCompressionDAC}, {0x4E, 4, 1, ui->cbAttackDAC},
        {0x4E, 5, 1, ui->cbRecoveryDAC}, {0x54, 0, 2, ui->cbBitLen},
    };
    std::copy(std::begin(combos), std::end(combos), ComboTable);

    RadioTable[0] = {0x57, 7, ui->rgD2S};
    RadioTable[1] = {0x5F, 7, ui->rgSDAS};
    ui->rgD2S->collectButtons();
    ui->rgSDAS->collectButtons();

    const TrackBinding tracks[11] = {
        {0x40, 0, ui->HPLTrack, ui->HPLEdit},        {0x41, 0, ui->HPRTrack, ui->HPREdit},
        {0x42, 0, ui->SPLTrack, ui->SPLEdit},        {0x43, 0, ui->SPRTrack, ui->SPREdit},
        {0x44, 63, ui->ATPLTrack, ui->ATPLEdit},     {0x45, 63, ui->ATPRTrack, ui->ATPREdit},
        {0x4F, 12, ui->PG3TrackBar, ui->PG3Edit},    {0x50, 12, ui->PG4TrackBar, ui->PG4Edit},
        {0x5C, -15, ui->BassTrack, ui->BassEdit},    {0x5D, -15, ui->MidTrack, ui->MidEdit},
        {0x5E, -15, ui->TrebleTrack, ui->TrebleEdit},
    };
    std::copy(std::begin(tracks), std::end(tracks), TrackTable);
}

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
int tagOf(const QObject* sender) { return sender->property("Tag").toInt(); }
}  // namespace

void TForm1::CheckBoxChecked(QCheckBox* sender)
{
    const CheckBinding& e = CheckTable[tagOf(sender)];
    const int c = sender->isChecked() ? 1 : 0;
    const int v = (c << e.Bit) | (RegShadow[e.Register - FirstCodecRegister] & ~(1 << e.Bit));
    WriteRegister(e.Register, v);
}

void TForm1::ComboBoxChange(QComboBox* sender)
{
    const ComboBinding& e = ComboTable[tagOf(sender)];
    // Shifts by 8 give 0: a field at bit 0 keeps nothing below, one ending at bit 7 nothing above.
    const int keep = ((0xFF << (e.Shift + e.Width)) & 0xFF) | (0xFF >> (8 - e.Shift));
    const int v = (sender->currentIndex() << e.Shift) | (RegShadow[e.Register - FirstCodecRegister] & keep);
    WriteRegister(e.Register, v);
}

void TForm1::RadioGroupClick(RadioGroup* sender)
{
    const RadioBinding& e = RadioTable[tagOf(sender)];
    const int v = (RegShadow[e.Register - FirstCodecRegister] & ~(1 << e.Bit)) | (sender->itemIndex() << e.Bit);
    WriteRegister(e.Register, v);
}

void TForm1::TrackChange(QSlider* sender)
{
    if (!TrackGuard)
        return;
    TrackGuard = 0;
    const TrackBinding& e = TrackTable[tagOf(sender)];
    const int image = RegShadow[e.Register - FirstCodecRegister];
    const int p = sender->value();
    int v;
    if (e.Offset == 0) {
        e.Edit->setText(evm::FormatDb(evm::GainCodeToDb(p)));
        v = (image & 0x40) | p;
    } else if (e.Offset < 0) {
        e.Edit->setText(evm::IntToStr(-p));
        v = ((p - e.Offset) & 0x1F) | (image & 0xE0);
    } else {
        e.Edit->setText(evm::IntToStr(p));
        v = (image & 0x40) | (e.Offset + p);
    }
    // The guard is restored even when the write's error box is closed by an exception.
    struct Restore {
        uint8_t& guard;
        ~Restore() { guard = 1; }
    } restore{TrackGuard};
    WriteRegister(e.Register, v);
}

void TForm1::TrackEditKeyUp(QLineEdit* sender, int key)
{
    if (key != EventRules::EnterKey || !TrackGuard)
        return;
    const TrackBinding& e = TrackTable[tagOf(sender)];
    QSlider* track = e.Track;
    if (e.Offset == 0) {
        // A value beyond the float range is an overflow error before anything moves.
        const float x = evm::DoubleToSingle(evm::StrToFloat(sender->text()));
        track->setValue(evm::DbToGainCode(x));
        sender->setText(evm::FormatDb(evm::GainCodeToDb(track->value())));
        return;
    }
    int64_t n = evm::StrToInt(sender->text());
    if (e.Offset < 0)
        n = -n;
    track->setValue(static_cast<int>(std::clamp<int64_t>(n, track->minimum(), track->maximum())));
}
