#pragma once
// A page control whose tabs wrap onto several rows when they do not fit on one,
// instead of scrolling out of sight. The row holding the current tab sits next
// to the pages, as multi-row tabs do on the desktop the program comes from.
#include <QTabBar>
#include <QTabWidget>
#include <QVector>

class MultiRowTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit MultiRowTabBar(QWidget* parent = nullptr);

    // Where tab `index` is drawn and takes clicks; empty for a hidden tab.
    QRect rowTabRect(int index) const;
    int rowTabAt(const QPoint& position) const;
    int rowCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void tabLayoutChange() override;

private:
    // Visible tab indices per row, top to bottom, for a given width.
    QVector<QVector<int>> rowsFor(int width) const;
    int rowHeight() const;
    int layoutWidth() const;
};

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);
    MultiRowTabBar* rowTabBar() const { return m_bar; }

private:
    MultiRowTabBar* m_bar;
};
