// On a real X server: the notch response window with both filters enabled, and
// an edit not yet sent, is on screen as it paints itself, with both filters'
// colours, the cascade and the preview in it. With EVM_NOTCH_RESPONSE_PNG set,
// the screen grab is saved there (the README's picture).
#include "mainwindow/notch/NotchPlot.h"
#include "mainwindow/notch/NotchResponseModel.h"
#include "mainwindow/notch/NotchResponseWindow.h"
#include "support/FormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace {

QImage onScreen(QWidget* window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool sameAsPainted(QWidget* window)
{
    const QImage screen = onScreen(window);
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return screen.size() == own.size() && screen == own;
}

bool becomesVisibleAsPainted(QWidget* window)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (sameAsPainted(window))
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Pixels near `colour` (each channel within 40).
int pixelsLike(const QImage& image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += std::abs(qRed(p) - colour.red()) < 40 && std::abs(qGreen(p) - colour.green()) < 40 &&
                     std::abs(qBlue(p) - colour.blue()) < 40;
        }
    return count;
}

void design(Ui::TForm1* ui, const char* fc, const char* fb, QPushButton* apply)
{
    ui->edF0->setText(QString::fromLatin1(fc));
    ui->edFb->setText(QString::fromLatin1(fb));
    apply->click();
}

}  // namespace

class NotchResponseScreen : public ReadyForm {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through run-under-xvfb.sh";
        ReadyForm::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        AddNotchResponseItem(form);
    }
};

TEST_F(NotchResponseScreen, BothFiltersEnabledWithAPreviewAreOnScreen)
{
    // Two notches loaded and enabled, then a new design for filter 2 typed but not sent.
    ui->edFs->setText(QStringLiteral("48"));
    design(ui, "1", "0.4", ui->btnCalc1);
    ui->bNFilter1->click();
    design(ui, "6", "2", ui->btnCalc2);
    ui->bNFilter2->click();
    if (!ui->cNEN1->isChecked())
        ui->cNEN1->click();
    if (!ui->cNEN2->isChecked())
        ui->cNEN2->click();
    design(ui, "9", "3", ui->btnCalc2);

    form->findChild<QAction*>(QStringLiteral("NotchResponse1"))->trigger();
    NotchResponseWindow* window = NotchResponseWindowOf(form);
    ASSERT_NE(window, nullptr);
    const NotchPlotData& data = window->model().data();
    EXPECT_TRUE(data.settings.enabled1 && data.settings.enabled2);
    EXPECT_TRUE(data.previewWords[1] && !data.previewWords[0]);
    window->resize(760, 560);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(becomesVisibleAsPainted(window)) << "the screen shows the window as it paints itself";

    const QImage shot = onScreen(window);
    const QImage plot = shot.copy(QRect(window->plot()->mapTo(window, QPoint(0, 0)), window->plot()->size()));
    // Both filters' curves and bands, the cascade in near-black, and text.
    EXPECT_GT(pixelsLike(plot, QColor(31, 119, 180)), 300) << "filter 1";
    EXPECT_GT(pixelsLike(plot, QColor(214, 39, 40)), 300) << "filter 2";
    EXPECT_GT(pixelsLike(plot, QColor(30, 30, 30)), 1000) << "the labels";
    EXPECT_GT(pixelsLike(plot, QColor(150, 150, 150)), 800) << "the cascade, translucent";
    const QByteArray path = qgetenv("EVM_NOTCH_RESPONSE_PNG");
    if (!path.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
    }
}
