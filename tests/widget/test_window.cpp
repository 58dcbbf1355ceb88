// The window's frame: image buttons, Exit and the About box.
#include "mainwindow/ImageButton.h"
#include "support/FormFixture.h"
#include "ui_about.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using Window = ReadyForm;

TEST_F(Window, PressLooksPressedAndTheClickRunsBeforeTheRelease)
{
    ImageButton* read = ui->imgRead;
    ASSERT_EQ(read->geometry(), QRect(96, 32, 53, 24));
    // Puts 0x5A on the board so the read's result can be recognised in the data edit.
    board().poke(0, 0x40, 0x5A);
    QRect atClick;
    QString dataAtClick;
    QObject::connect(read, &ImageButton::clicked, read, [&] {
        atClick = read->geometry();
        dataAtClick = ui->RDA_data->text();
    });
    // A press moves the image one pixel right and down and takes one pixel off its height: 96,32
    // at height 24 becomes 97,33 at height 23.
    QTest::mousePress(read, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(read->geometry(), QRect(97, 33, 53, 23));
    // The click handler captures the geometry and the data while the image is still pressed; the
    // release then restores the image.
    QTest::mouseRelease(read, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(atClick, QRect(97, 33, 53, 23)) << "the action runs while the button is pressed";
    EXPECT_EQ(dataAtClick, "0x5A") << "the read ran in the click";
    EXPECT_EQ(read->geometry(), QRect(96, 32, 53, 24));
}

TEST_F(Window, ReleaseOutsideOrRightButtonRunsNothing)
{
    ui->Memo1->setPlainText("0x49, 0x80");
    ImageButton* clear = ui->imgClear;
    QTest::mousePress(clear, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Released at x 200, beyond the 79-pixel width, so no click happens, the image returns to its
    // place and the memo keeps its text.
    QTest::mouseRelease(clear, Qt::LeftButton, Qt::NoModifier, QPoint(200, 5));
    EXPECT_EQ(clear->geometry(), QRect(116, 298, 79, 24));
    EXPECT_EQ(ui->Memo1->toPlainText(), "0x49, 0x80");

    // A right press moves the image too, but its release runs nothing.
    QTest::mousePress(clear, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clear->geometry(), QRect(117, 299, 79, 23));
    QTest::mouseRelease(clear, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clear->geometry(), QRect(116, 298, 79, 24));
    EXPECT_EQ(ui->Memo1->toPlainText(), "0x49, 0x80");

    // A full left click inside clears the memo.
    QTest::mouseClick(clear, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(ui->Memo1->toPlainText(), "");
}

TEST_F(Window, DisabledImageNeitherMovesNorActs)
{
    ui->SPI1->trigger();  // disables the Read image
    ui->RDA_data->setText("0x77");
    board().clearTrace();
    // A disabled image keeps its geometry on press and reads nothing on release.
    QTest::mousePress(ui->imgRead, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(ui->imgRead->geometry(), QRect(96, 32, 53, 24));
    QTest::mouseRelease(ui->imgRead, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(ui->RDA_data->text(), "0x77");
    EXPECT_TRUE(board().calls(SIM_CALL_READ).empty());
}

TEST_F(Window, ImageButtonsShowTheTopOfTheirBitmap)
{
    // Every image button shows a 25-row bitmap in a 24-row widget with no scaling, so the bitmap's
    // bottom row is cut off.
    for (ImageButton* image : form->ButtonImage) {
        SCOPED_TRACE(image->objectName().toStdString());
        EXPECT_EQ(image->pixmap().height(), 25);
        EXPECT_EQ(image->height(), 24);
        EXPECT_FALSE(image->hasScaledContents());
    }
}

TEST_F(Window, ExitFromTheMenuClosesThroughTheCloseHandlerOnce)
{
    // Exit goes through the close handler: the window hides, close is called once and the library
    // unloads.
    ui->Exit1->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(board().calls(SIM_CALL_CLOSE).size(), 1u);
    EXPECT_FALSE(form->session().isLoaded());
}

TEST_F(Window, ExitImageClosesThroughTheCloseHandlerOnce)
{
    QTest::mouseClick(ui->imgExit, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(board().calls(SIM_CALL_CLOSE).size(), 1u);
}

TEST_F(Window, AboutShowsTheSameBoxEachTimeAndOkOrEnterClosesIt)
{
    // Two About requests must run the same dialog object.
    ui->About2->trigger();
    ui->About2->trigger();
    ASSERT_EQ(modal.dialogsRun.size(), 2);
    EXPECT_EQ(modal.dialogsRun[0], form->aboutDialog());
    EXPECT_EQ(modal.dialogsRun[1], form->aboutDialog());

    EXPECT_EQ(form->aboutDialog()->windowTitle(), "About");
    EXPECT_EQ(form->aboutDialog()->ui->Label1->text(), "VRX2231");
    EXPECT_EQ(form->aboutDialog()->ui->Label3->text(), " EVM Control software");
    EXPECT_EQ(form->aboutDialog()->ui->Label2->text(), "Version 1.1.00");
    EXPECT_EQ(form->aboutDialog()->size(), QSize(313, 214));

    // open() shows the dialog without a blocking loop, so the test can click OK and later press
    // Return, each of which accepts it.
    form->aboutDialog()->open();
    ASSERT_TRUE(form->aboutDialog()->isVisible());
    QTest::mouseClick(form->aboutDialog()->ui->OKBtn, Qt::LeftButton);
    EXPECT_FALSE(form->aboutDialog()->isVisible());
    EXPECT_EQ(form->aboutDialog()->result(), QDialog::Accepted);

    form->aboutDialog()->open();
    QTest::keyClick(form->aboutDialog(), Qt::Key_Return);
    EXPECT_FALSE(form->aboutDialog()->isVisible());
    EXPECT_EQ(form->aboutDialog()->result(), QDialog::Accepted);
}

TEST_F(Window, WindowFrameAsDesigned)
{
    EXPECT_EQ(form->windowTitle(), "EVM Controller");
    // The height counts the central widget plus the status bar, 523 pixels, beside a fixed width
    // of 739.
    EXPECT_EQ(form->centralWidget()->height() + ui->StatusBar1->height(), 523);
    EXPECT_EQ(form->width(), 739);
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
    EXPECT_EQ(ui->StatusBar1->height(), 19);
}

// Lists build their pop-ups only when first opened; what they show and measure
// must be what a list built the ordinary way shows.
TEST_F(Window, ListsOpenWithTheirOwnFontAndMeasureLikeOrdinaryLists)
{
    // Every combo box on the form is checked, more than 40 of them.
    const QList<QComboBox*> lists = form->findChildren<QComboBox*>();
    ASSERT_GT(lists.size(), 40);
    for (QComboBox* list : lists) {
        SCOPED_TRACE(list->objectName().toStdString());
        // A plain combo with the same parent and items gives the size hint a list built the usual
        // way would have.
        QComboBox ordinary(list->parentWidget());
        for (int i = 0; i < list->count(); ++i)
            ordinary.addItem(list->itemText(i));
        EXPECT_EQ(list->sizeHint(), ordinary.sizeHint());
        // view() brings the pop-up into being, and it must carry the list's own font.
        EXPECT_EQ(list->view()->font(), list->font());
    }
    // A font change after the pop-up exists still reaches it.
    QComboBox* list = ui->cbMasterSlave;
    // Four pixels larger, so the change shows in pixelSize.
    QFont larger = list->font();
    larger.setPixelSize(larger.pixelSize() + 4);
    list->setFont(larger);
    EXPECT_EQ(list->view()->font().pixelSize(), larger.pixelSize());
}
