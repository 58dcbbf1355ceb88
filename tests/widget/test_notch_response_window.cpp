// Tools > Notch response: the item, the window over the session's image, the
// preview of the coefficient edits as typed (which calls the board not at all),
// the curves following every kind of image change, the hover read-out, and
// painting at a device pixel ratio of 2 without scaling a picture.
#include "mainwindow/notch/NotchPlot.h"
#include "mainwindow/notch/NotchResponseModel.h"
#include "mainwindow/notch/NotchResponseWindow.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

namespace {

QMenu* toolsMenu(MainWindow* form)
{
    for (QAction* a : form->menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("&Tools"))
            return a->menu();
    return nullptr;
}

QStringList itemTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Types over an edit's text as a user does, without Enter.
void typeOver(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

}  // namespace

class NotchResponseWindowTest : public ReadyForm {
protected:
    void SetUp() override
    {
        ReadyForm::SetUp();
        toolsBefore = itemTexts(toolsMenu(form));
        AddNotchResponseItem(form);
    }
    NotchResponseWindow* open()
    {
        QAction* item = form->findChild<QAction*>(QStringLiteral("NotchResponse1"));
        if (!item)
            return nullptr;
        item->trigger();
        return NotchResponseWindowOf(form);
    }
    QStringList toolsBefore;
};

TEST_F(NotchResponseWindowTest, TheToolsMenuGainsOneItemThatOpensTheWindowWithoutABoardCall)
{
    QStringList expected = toolsBefore;
    expected << QStringLiteral("-") << QStringLiteral("Notch r&esponse...");
    EXPECT_EQ(itemTexts(toolsMenu(form)), expected);
    NotchResponseWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Notch response");
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(open(), window) << "a second use shows the same window";
    EXPECT_TRUE(board().trace().empty()) << "the window reads the image, never the board";
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(NotchResponseWindowTest, EditsArePreviewedAsTypedAndNothingReachesTheBoardUntilUpdate)
{
    NotchResponseWindow* window = open();
    ASSERT_NE(window, nullptr);
    NotchResponseModel& model = window->model();
    const auto imageBefore = form->session().wholeImage();
    const evm::NotchSettings settingsBefore = model.data().settings;
    EXPECT_FALSE(model.data().hasPreview());
    EXPECT_EQ(model.samplingHz(), 44100.0) << "the calculator's Fs edit";

    typeOver(ui->NF1A1, QStringLiteral("0x811D"));
    typeOver(ui->NF1A2, QStringLiteral("0x3F18"));
    ASSERT_TRUE(model.data().previewWords[0]);
    EXPECT_EQ(*model.data().previewWords[0], (evm::NotchWords{0x811D, 0x3F18}));
    ASSERT_TRUE(model.data().preview.band1);
    EXPECT_NEAR(model.data().preview.band1->centreHz, 400.7, 0.1);
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("NotchReadout"))
                    ->text()
                    .contains(QStringLiteral("Edits, before Update: Filter 1 (off): a1 0x811D, a2 0x3F18; centre 400.7 Hz")));
    // The calculator fills filter 2's edits: previewed too.
    ui->btnCalc2->click();
    EXPECT_TRUE(model.data().previewWords[1]);
    // A text that is no number yet (half typed) gives no preview for its filter.
    typeOver(ui->NF2A1, QStringLiteral("-"));
    EXPECT_FALSE(model.data().previewWords[1]);
    ui->btnCalc2->click();
    // Fs follows its edit; no number means 48 kHz.
    typeOver(ui->edFs, QStringLiteral("96"));
    EXPECT_EQ(model.samplingHz(), 96000.0);
    typeOver(ui->edFs, QStringLiteral("x"));
    EXPECT_EQ(model.samplingHz(), 48000.0);
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("NotchReadout"))
                    ->text()
                    .startsWith(QStringLiteral("Fs = 48 kHz (the calculator's Fs holds no number above 0.02 kHz)")));
    EXPECT_EQ(model.data().hz.back(), 24000.0);

    EXPECT_TRUE(board().trace().empty()) << "the preview calls the board not at all";
    EXPECT_EQ(form->session().wholeImage(), imageBefore);
    EXPECT_EQ(model.data().settings, settingsBefore);
    EXPECT_TRUE(historyLines().isEmpty());

    // "Update" sends filter 1's words: the curve becomes what the preview showed.
    ui->bNFilter1->click();
    EXPECT_EQ(writes(), (Writes{{0x61, 0x1D}, {0x62, 0x81}, {0x63, 0x18}, {0x64, 0x3F}, {0x60, image(0x60) | 0x10}}));
    EXPECT_EQ(model.data().settings.filter1, (evm::NotchWords{0x811D, 0x3F18}));
    EXPECT_FALSE(model.data().previewWords[0]) << "edits equal to the image are no preview";
    EXPECT_TRUE(model.data().previewWords[1]);
    ASSERT_TRUE(model.data().image.band1);
}

TEST_F(NotchResponseWindowTest, CurvesFollowTheImageWhateverChangesIt)
{
    NotchResponseWindow* window = open();
    ASSERT_NE(window, nullptr);
    const NotchResponseModel& model = window->model();
    int changes = 0;
    QObject::connect(&model, &NotchResponseModel::changed, [&changes] { ++changes; });

    // A control: the enable check box.
    ui->cNEN2->click();
    EXPECT_EQ(model.data().settings.enabled2, ui->cNEN2->isChecked());
    // A direct write.
    ui->RDA_reg->setText(QStringLiteral("0x65"));
    ui->RDA_data->setText(QStringLiteral("0x77"));
    form->directAccess().write();
    EXPECT_EQ(model.data().settings.filter2.a1 & 0xFF, 0x77);
    // A script.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notch.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0x61, 0x1D\r\n0x62, 0x81\r\n0x63, 0x18\r\n0x64, 0x3F\r\n0x60, 0x40\r\n");
    file.close();
    form->scripts().run(path);
    EXPECT_EQ(model.data().settings.filter1, (evm::NotchWords{0x811D, 0x3F18}));
    EXPECT_TRUE(model.data().settings.enabled1);
    ASSERT_TRUE(model.data().image.band1);
    // The refresh after the script set the edits to the image: no preview.
    EXPECT_FALSE(model.data().hasPreview());
    // An undo of the script's changes.
    auto* tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
    ASSERT_NE(tools, nullptr);
    tools->undo().endAction();
    tools->undo().undo();
    EXPECT_NE(model.data().settings.filter1, (evm::NotchWords{0x811D, 0x3F18}));
    // Registers outside the notch's are no change of the curves.
    const int before = changes;
    form->session().writeRegister(0x40, image(0x40) ^ 0x01);
    EXPECT_EQ(changes, before);
}

TEST_F(NotchResponseWindowTest, HoverTellsTheValuesAndTheBandAtThePointer)
{
    ui->NF1A1->setText(QStringLiteral("0x811D"));
    ui->NF1A2->setText(QStringLiteral("0x3F18"));
    ui->cNEN1->click();
    ui->bNFilter1->click();
    NotchResponseWindow* window = open();
    ASSERT_NE(window, nullptr);
    NotchPlot* plot = window->plot();
    const std::optional<evm::NotchBand> band = window->model().data().image.band1;
    ASSERT_TRUE(band);
    const QString atCentre = plot->hoverText(band->centreHz);
    EXPECT_TRUE(atCentre.contains(QStringLiteral("filter 1 notch: centre 400.7 Hz, -3 dB band 353.7 Hz to 453.8 Hz")))
        << atCentre.toStdString();
    EXPECT_TRUE(plot->hoverText(band->lowHz).startsWith(QStringLiteral("353.7 Hz: filter 1 -3.01 dB")));
    EXPECT_FALSE(plot->hoverText(5000.0).contains(QStringLiteral("notch")));
    EXPECT_NEAR(plot->hzOfX(plot->xOfHz(1234.5)), 1234.5, 1e-6);

    // The pointer over the plot fills the cursor line.
    window->resize(760, 540);
    QLabel* cursor = window->findChild<QLabel*>(QStringLiteral("NotchCursor"));
    const QPoint at(qRound(plot->xOfHz(band->centreHz)), qRound(plot->plotArea().center().y()));
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    EXPECT_TRUE(cursor->text().contains(QStringLiteral("filter 1 notch: centre 400.7 Hz"))) << cursor->text().toStdString();
}

TEST_F(NotchResponseWindowTest, PaintedForTheDevicePixelsNotScaledFromAPicture)
{
    NotchResponseWindow* window = open();
    ASSERT_NE(window, nullptr);
    NotchPlot* plot = window->plot();
    plot->resize(700, 400);
    // The 20 Hz grid line, at a level no curve, band or label reaches.
    const double x = plot->xOfHz(20.0);
    const double y = plot->yOfDb(-45.0);
    for (const int ratio : {1, 2}) {
        QImage image(plot->size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        plot->render(&image);
        const int row = qRound(y * ratio);
        int lineColumns = 0;
        for (int column = qRound(x * ratio) - 4; column <= qRound(x * ratio) + 4; ++column)
            lineColumns += image.pixel(column, row) != qRgb(255, 255, 255);
        // A one-device-pixel line at either ratio: a scaled picture would make it two.
        EXPECT_EQ(lineColumns, 1) << "ratio " << ratio;
    }
}
