#pragma once
// A slider that also reports the end of each user movement (mouse release after
// a drag or page click, release of a navigation key), as a track bar does with
// its end-of-scroll notification, so the position is written once more then.
#include <QSlider>

class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);

signals:
    void scrollEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool m_mouseScrolling = false;
    bool m_keyScrolling = false;
};
