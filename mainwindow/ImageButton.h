#pragma once
// A picture used as a push button: the bitmap is drawn unscaled from the top-left
// corner and clipped to the control, always as drawn (a disabled button only
// ignores the mouse). A left button released inside is a click; the click is
// signalled before the release, so the button looks pressed while its action runs.
#include <QLabel>

class ImageButton : public QLabel {
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);

signals:
    void mouseDown(ImageButton* sender);
    void clicked(ImageButton* sender);
    void mouseUp(ImageButton* sender);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Each button is tracked on its own, so another button's release in a chord
    // does not cancel a left click.
    Qt::MouseButtons m_down;
};
