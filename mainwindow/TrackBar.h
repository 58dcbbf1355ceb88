#pragma once
// A slider that behaves as a desktop track bar:
// - it also reports the end of each user movement (mouse release after a drag or
//   page click, release of a navigation key), as a track bar does with its
//   end-of-scroll notification, so the position is written once more then;
// - every navigation key press is a scroll notification of its own, even at an
//   end where the position cannot move;
// - keys follow the track-bar convention in both orientations: Up, Left and
//   Page Up toward Min; Down, Right and Page Down toward Max; Home and End to the
//   ends (a vertical track bar shows its Min at the top);
// - the mouse wheel acts only while the slider has keyboard focus, so rolling the
//   wheel over the window never changes a register.
#include <QSlider>

class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);

signals:
    // A user notification that left the position as it was (a key at an end) or
    // that ends a movement.
    void scrollEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool m_mouseScrolling = false;
    bool m_keyScrolling = false;
};
