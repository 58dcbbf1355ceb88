// Gain sliders and their edits: writes, texts, the refresh rules and a user drag.
#include "mainwindow/Prop.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QSignalSpy>
#include <QStyle>

using Sliders = ReadyForm;

TEST_F(Sliders, MovingASliderWritesItsCodeAndShowsItsValue)
{
    // One slider move per row: the image the register holds before the move, the position to move
    // to, the text the edit must then show and the single byte the move must write.
    struct Case {
        const char* what;
        QSlider* track;
        QLineEdit* edit;
        int reg, imageBefore, position;
        const char* text;
        int written;
    };
    // Rows trace position to code: HPL writes the position itself, keeping bit 6 of the image and
    // dropping bit 7 (51 over 0xC0 gives 0x40 | 0x33 = 0x73); ATPL writes position + 63 (-62 gives
    // 1); PG3 writes position + 12 (30 gives 42 = 0x2A); tone sliders write position + 15 under
    // the kept upper bits (12 over 0xE0 gives 0xE0 | 27 = 0xFB), and their edits show the position
    // negated.
    const Case cases[] = {
        {"HPL to 51 with mute and bit 7", ui->HPLTrack, ui->HPLEdit, 0x40, 0xC0, 51, "0.0", 0x73},
        {"ATPL to -62", ui->ATPLTrack, ui->ATPLEdit, 0x44, 0x00, -62, "-62", 0x01},
        {"ATPL to 0", ui->ATPLTrack, ui->ATPLEdit, 0x44, 0x40, 0, "0", 0x7F},
        {"PG3 to -12", ui->PG3TrackBar, ui->PG3Edit, 0x4F, 0x00, -12, "-12", 0x00},
        {"PG3 to 30", ui->PG3TrackBar, ui->PG3Edit, 0x4F, 0x00, 30, "30", 0x2A},
        {"Bass to the top", ui->BassTrack, ui->BassEdit, 0x5C, 0x80, -12, "12", 0x83},
        {"Treble to the bottom keeps bits 7-5", ui->TrebleTrack, ui->TrebleEdit, 0x5E, 0xE0, 12, "-12", 0xFB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Parks the slider at the other end first so the next setValue is a real change and emits
        // valueChanged; a position equal to the minimum parks at the maximum, and any other
        // position parks at the minimum.
        c.track->setValue(c.position == c.track->minimum() ? c.track->maximum() : c.track->minimum());
        // The image is set after parking, since parking can itself write, so the move under test
        // starts from exactly imageBefore.
        setImage(c.reg, c.imageBefore);
        // Drops the parking writes so writes() holds only the move under test.
        board().clearTrace();
        c.track->setValue(c.position);
        EXPECT_EQ(c.edit->text(), c.text);
        EXPECT_EQ(writes(), Writes({{c.reg, c.written}}));
    }
}

TEST_F(Sliders, RefreshCorrectsCodesTheSliderCannotShow)
{
    // Each row puts into the image a code that its slider cannot show as it is, and gives the
    // position the refresh must pick, the text and the corrected byte it writes back.
    struct Case {
        const char* what;
        int reg, image;
        QSlider* track;
        QLineEdit* edit;
        int position;
        const char* text;
        int written;
    };
    // Codes are pulled to the nearest code a slider can show: 0x90 loses bit 7 (0x10, position
    // 16), ATP code 0 becomes 1 (-62), PG code 63 becomes 42 (30), tone codes 1 and 2 become 3
    // (-12) and 28 and 31 become 27 (12), with the tone register's bits above the code kept (0x61
    // gives 0x63).
    const Case cases[] = {
        {"volume with bit 7 set", 0x40, 0x90, ui->HPLTrack, ui->HPLEdit, 16, "-24.0", 0x10},
        {"ATP code 0", 0x44, 0x00, ui->ATPLTrack, ui->ATPLEdit, -62, "-62", 0x01},
        {"PG code above 42", 0x4F, 0x3F, ui->PG3TrackBar, ui->PG3Edit, 30, "30", 0x2A},
        {"tone code 1 keeps bits 6-5", 0x5C, 0x61, ui->BassTrack, ui->BassEdit, -12, "12", 0x63},
        {"tone code 2", 0x5D, 0x02, ui->MidTrack, ui->MidEdit, -12, "12", 0x03},
        {"tone code 28", 0x5E, 0x1C, ui->TrebleTrack, ui->TrebleEdit, 12, "-12", 0x1B},
        {"tone code 31", 0x5C, 0x1F, ui->BassTrack, ui->BassEdit, 12, "-12", 0x1B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start settled, with every other control of the register already in line.
        setImage(c.reg, (c.image & 0x60) | 0x20);
        // A first refresh settles the register, so the only thing left to correct is the bad code
        // put in next.
        RefreshControls();
        setImage(c.reg, c.image);
        board().clearTrace();
        // The refresh writes back only the register whose code it had to change, once.
        RefreshControls();
        EXPECT_EQ(c.track->value(), c.position);
        EXPECT_EQ(c.edit->text(), c.text);
        EXPECT_EQ(writes(), Writes({{c.reg, c.written}}));
        board().clearTrace();
        // A second refresh over the corrected image must find nothing to correct, so a correction
        // cannot feed on itself.
        RefreshControls();
        EXPECT_TRUE(writes().empty()) << "a second refresh writes nothing";
    }
}

TEST_F(Sliders, ToneCodeZeroMovesAnOffCentreSliderToTheMiddle)
{
    // An off-centre start turns code 0 into a move that the refresh has to show.
    ui->MidTrack->setValue(-6);
    setImage(0x5D, 0x00);
    board().clearTrace();
    // Code 0 puts the slider at 0 and writes the middle code 0 + 15 = 0x0F in its place.
    RefreshControls();
    EXPECT_EQ(ui->MidTrack->value(), 0);
    EXPECT_EQ(ui->MidEdit->text(), "0");
    EXPECT_EQ(writes(), Writes({{0x5D, 0x0F}}));

    // Already in the middle: nothing is written and the band stays off.
    setImage(0x5D, 0x00);
    board().clearTrace();
    RefreshControls();
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(image(0x5D), 0x00);
}

TEST_F(Sliders, EnterInAnEditMovesTheSlider)
{
    // Known starting positions, each different from where the typed value below lands, so each
    // Enter is a move; clearing the trace drops the writes these cause.
    ui->HPLTrack->setValue(0);
    ui->ATPLTrack->setValue(0);
    ui->BassTrack->setValue(0);
    ui->PG3TrackBar->setValue(0);
    board().clearTrace();

    // -45 snaps to position 6 and the edit is rewritten with that position's own text; the write
    // keeps bit 6 of the image, as a slider move does.
    typeAndEnter(ui->HPLEdit, "-45");
    EXPECT_EQ(ui->HPLTrack->value(), 6);
    EXPECT_EQ(ui->HPLEdit->text(), "-46.0");
    EXPECT_EQ(writes(), Writes({{0x40, 6 | (image(0x40) & 0x40)}}));
    board().clearTrace();
    // Typing the snapped text lands on the same position, so nothing is written.
    typeAndEnter(ui->HPLEdit, "-46");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(ui->HPLEdit->text(), "-46.0");

    // Values past the top clamp to the top position, 63.
    typeAndEnter(ui->SPLEdit, "100");
    EXPECT_EQ(ui->SPLTrack->value(), 63);
    EXPECT_EQ(ui->SPLEdit->text(), "6.0");

    board().clearTrace();
    // -70 clamps to the lowest ATPL position, -62, which writes code 1, and the edit shows that
    // position's text.
    typeAndEnter(ui->ATPLEdit, "-70");
    EXPECT_EQ(ui->ATPLTrack->value(), -62);
    EXPECT_EQ(ui->ATPLEdit->text(), "-62");
    EXPECT_EQ(writes(), Writes({{0x44, 1 | (image(0x44) & 0x40)}}));
    board().clearTrace();
    // A second -70 clamps to -62 again, where the slider already stands, so there is no move to
    // write.
    typeAndEnter(ui->ATPLEdit, "-70");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(ui->ATPLEdit->text(), "-70") << "unchanged position keeps the typed text";

    board().clearTrace();
    // Tone edits take the negated position: 6 moves Bass to -6, whose code has low five bits -6 +
    // 15 = 9.
    typeAndEnter(ui->BassEdit, "6");
    EXPECT_EQ(ui->BassTrack->value(), -6);
    EXPECT_EQ(ui->BassEdit->text(), "6");
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].second & 0x1F, 9);
    // 99 clamps to the end position -12, shown as 12.
    typeAndEnter(ui->BassEdit, "99");
    EXPECT_EQ(ui->BassTrack->value(), -12);
    EXPECT_EQ(ui->BassEdit->text(), "12");

    board().clearTrace();
    // Hex text is accepted: 0x10 is position 16, written as 16 + 12 = 28, and no box is shown.
    typeAndEnter(ui->PG3Edit, "0x10");
    EXPECT_EQ(ui->PG3TrackBar->value(), 16);
    EXPECT_EQ(writes(), Writes({{0x4F, 28 | (image(0x4F) & 0x40)}}));
    EXPECT_TRUE(modal.messages.isEmpty());
}

TEST_F(Sliders, NonNumberInAnyEditShowsTheConversionErrorAndChangesNothing)
{
    // Every slider and edit pair in the form's table is checked, so each pair keeps the same rule.
    for (const TrackBinding& row : form->TrackTable) {
        SCOPED_TRACE(row.Edit->objectName().toStdString());
        modal.clear();
        board().clearTrace();
        const int position = row.Track->value();
        // One error box quotes the bad text; the slider and the text stay as they were and nothing
        // is written.
        typeAndEnter(row.Edit, "1x");
        ASSERT_EQ(modal.messages.size(), 1);
        EXPECT_EQ(modal.messages[0].caption, "EVM control application");
        EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
        EXPECT_TRUE(modal.messages[0].text.contains("'1x'")) << modal.messages[0].text.toStdString();
        EXPECT_EQ(row.Track->value(), position);
        EXPECT_EQ(row.Edit->text(), "1x");
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(Sliders, OtherKeysOnlyEditAndEnterNeverReachesTheEdit)
{
    QSignalSpy returnPressed(ui->PG4Edit, &QLineEdit::returnPressed);
    ui->PG4Edit->clear();
    // Digits alone change only the text; the slider and the board wait for Enter.
    QTest::keyClicks(ui->PG4Edit, "12");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(ui->PG4Edit->text(), "12");
    // The slider still reaches 12 though returnPressed never fires, so the form acts on the key
    // press before the line edit gets it.
    QTest::keyClick(ui->PG4Edit, Qt::Key_Return);
    EXPECT_EQ(returnPressed.count(), 0) << "Enter is swallowed on key press";
    EXPECT_EQ(ui->PG4TrackBar->value(), 12);
}

TEST_F(Sliders, GuardKeepsTheHandlerFromRunningInsideItself)
{
    // A failing write opens a box; a slider notification meanwhile is dropped.
    int nestedWrites = -1;
    // Runs while the failed write's box is up, inside the slider handler: the guard is held, and a
    // slider move and an Enter made now must write nothing.
    modal.onMessage = [&](const RecordedMessage&) {
        EXPECT_FALSE(form->binder().slidersIdle());
        const size_t before = writes().size();
        ui->PG4TrackBar->setValue(ui->PG4TrackBar->value() + 1);
        typeAndEnter(ui->PG4Edit, "5");
        nestedWrites = static_cast<int>(writes().size() - before);
    };
    // A failing result on the next write is what opens the box.
    board().forceResult(SIM_CALL_WRITE, 0x33, 1);
    // Moves to 5, or to 6 when already at 5, so the value always changes and the handler runs.
    ui->PG3TrackBar->setValue(ui->PG3TrackBar->value() == 5 ? 6 : 5);
    EXPECT_EQ(nestedWrites, 0);
    // Once the box is closed the guard is released again.
    EXPECT_TRUE(form->binder().slidersIdle());
}

namespace {
// Where a horizontal slider's handle stands, by the style's own arithmetic.
QPoint handleCentre(QSlider* slider)
{
    // Handle length in pixels, from the slider's own style.
    const int length = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
    // Maps the value onto the free span width - length to get the handle's left edge; a 200-pixel
    // slider with a 20-pixel handle at its minimum gives 0, so the centre is at 10.
    const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->value(),
                                                  slider->width() - length);
    return QPoint(x + length / 2, slider->height() / 2);
}
}  // namespace

TEST_F(Sliders, UserDragWritesAtEveryStepAndAgainAtItsEnd)
{
    // Shows the page holding the slider, so it has real geometry to press on.
    ui->PageControl1->setCurrentWidget(ui->TabSheet2);
    QSlider* slider = ui->PG3TrackBar;
    slider->setValue(-12);
    board().clearTrace();
    // History is cleared so that its line count below comes only from the drag.
    form->history().clear();
    QSignalSpy steps(slider, &QSlider::valueChanged);

    QPoint at = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    // Six 6-pixel moves with the left button held, sent straight to the slider.
    for (int i = 0; i < 6; ++i) {
        at += QPoint(6, 0);
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);

    ASSERT_GE(steps.count(), 2) << "the drag moved the slider";
    const Writes w = writes();
    // One write for each value change, plus one more at the release.
    ASSERT_EQ(static_cast<int>(w.size()), steps.count() + 1);
    EXPECT_EQ(w.back(), w[w.size() - 2]) << "the end of the drag writes the same position again";
    // The last write carries the final position as position + 12 in its low six bits.
    EXPECT_EQ(w.back().second & 0x3F, slider->value() + 12);
    // Each write also adds one history line.
    EXPECT_EQ(historyLines().size(), static_cast<int>(w.size()));
}

TEST_F(Sliders, KeyStepWritesAndTheKeyReleaseWritesAgain)
{
    ui->PageControl1->setCurrentWidget(ui->TabSheet2);
    QSlider* slider = ui->PG4TrackBar;
    slider->setValue(0);
    board().clearTrace();
    // Right raises the value by one and writes code 1 + 12 = 13 under bit 6 of the image, once on
    // the press and again on the release.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(writes(), Writes({{0x50, 13 | (image(0x50) & 0x40)}, {0x50, 13 | (image(0x50) & 0x40)}}));
    board().clearTrace();
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), -1) << "Page Up goes toward Min";
}
