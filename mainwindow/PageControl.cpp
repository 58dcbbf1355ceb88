/*
 * Lays out the tab bar's visible tabs in rows that wrap at the page control's width, then draws
 * tabs and takes clicks from that layout instead of QTabBar's own. The rows are worked out again
 * by rowsFor on every query (tab rects, row count, size hint, paint), so no layout is cached and
 * each answer follows the current tabs, width and current index. Resizes, tab layout changes and a
 * change of current tab call updateGeometry, so the tab widget asks again for the height of all
 * rows. PageControl installs the bar and refreshes it on each page change, since that can reorder
 * the rows.
 */
#include "mainwindow/PageControl.h"

#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>

MultiRowTabBar::MultiRowTabBar(QWidget* parent) : QTabBar(parent)
{
    // All tabs are placed by rows, so the base bar's scrolling, expanding, eliding and base line
    // are turned off.
    setUsesScrollButtons(false);
    setExpanding(false);
    setElideMode(Qt::ElideNone);
    setDrawBase(false);
}

int MultiRowTabBar::rowHeight() const
{
    int height = 0;
    for (int i = 0; i < count(); ++i)
        if (isTabVisible(i))
            height = std::max(height, tabSizeHint(i).height());
    return height;
}

QVector<QVector<int>> MultiRowTabBar::rowsFor(int width) const
{
    QVector<QVector<int>> rows;
    int used = 0;
    for (int i = 0; i < count(); ++i) {
        if (!isTabVisible(i))
            continue;
        const int tabWidth = tabSizeHint(i).width();
        // A tab that would overflow starts a new row, but no row is left empty: a tab wider than
        // the whole width gets a row to itself. Example: width 300 and tabs 120, 120, 120 give
        // rows {0,1} and {2}.
        if (rows.isEmpty() || (used + tabWidth > width && !rows.last().isEmpty())) {
            rows.append(QVector<int>());
            used = 0;
        }
        rows.last().append(i);
        used += tabWidth;
    }
    // The row with the current tab goes last, next to the pages.
    for (int r = 0; r < rows.size() - 1; ++r) {
        if (rows[r].contains(currentIndex())) {
            rows.append(rows.takeAt(r));
            break;
        }
    }
    return rows;
}

// The rows span the page control, whatever width the bar was last given.
int MultiRowTabBar::layoutWidth() const { return parentWidget() ? parentWidget()->width() : width(); }

int MultiRowTabBar::rowCount() const { return static_cast<int>(rowsFor(layoutWidth()).size()); }

QRect MultiRowTabBar::rowTabRect(int index) const
{
    const int width = layoutWidth();
    const QVector<QVector<int>> rows = rowsFor(width);
    const int height = rowHeight();
    for (int r = 0; r < rows.size(); ++r) {
        const QVector<int>& row = rows[r];
        if (!row.contains(index))
            continue;
        // A wrapped row is stretched to the full width; a single row keeps its tabs' own widths.
        int natural = 0;
        for (int i : row)
            natural += tabSizeHint(i).width();
        // Example: width 300 with two wrapped rows, and this row holds tabs of 120 and 100;
        // natural is 220, so extra is 80 and each tab gets 40 more.
        const int extra = rows.size() > 1 ? std::max(0, width - natural) : 0;
        int x = 0;
        for (int k = 0; k < row.size(); ++k) {
            const int i = row[k];
            int tabWidth = tabSizeHint(i).width() + extra / static_cast<int>(row.size());
            // The last tab of a wrapped row takes whatever is left, so the remainder of the
            // integer division still reaches the right edge.
            if (k == row.size() - 1 && rows.size() > 1)
                tabWidth = width - x;
            if (i == index)
                return QRect(x, r * height, tabWidth, height);
            x += tabWidth;
        }
    }
    // A hidden tab or an index out of range is in no row.
    return QRect();
}

int MultiRowTabBar::rowTabAt(const QPoint& position) const
{
    // The first visible tab whose row rect holds the point, or -1 over empty space.
    for (int i = 0; i < count(); ++i)
        if (isTabVisible(i) && rowTabRect(i).contains(position))
            return i;
    return -1;
}

QSize MultiRowTabBar::sizeHint() const
{
    const int width = layoutWidth();
    return QSize(width, rowHeight() * static_cast<int>(std::max<qsizetype>(1, rowsFor(width).size())));
}

// A minimum width of 0 lets the page control shrink; the tabs wrap onto more rows instead.
QSize MultiRowTabBar::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void MultiRowTabBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    const QVector<QVector<int>> rows = rowsFor(layoutWidth());
    // Selected tab last, so its raised frame lies over its neighbours.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QVector<int>& row : rows) {
            for (int k = 0; k < row.size(); ++k) {
                const int i = row[k];
                // Pass 0 draws every tab but the current one, and pass 1 draws only that one.
                if ((i == currentIndex()) != (pass == 1))
                    continue;
                QStyleOptionTab option;
                initStyleOption(&option, i);
                option.rect = rowTabRect(i);
                // The position tells the style which edges of the tab join its neighbours in the
                // same row.
                option.position = row.size() == 1       ? QStyleOptionTab::OnlyOneTab
                                  : k == 0              ? QStyleOptionTab::Beginning
                                  : k == row.size() - 1 ? QStyleOptionTab::End
                                                        : QStyleOptionTab::Middle;
                painter.drawControl(QStyle::CE_TabBarTab, option);
            }
        }
    }
}

void MultiRowTabBar::mousePressEvent(QMouseEvent* event)
{
    // Other buttons are ignored and go on to the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int index = rowTabAt(event->position().toPoint());
    // A click on a disabled tab or on no tab is taken but changes no page.
    if (index >= 0 && isTabEnabled(index))
        setCurrentIndex(index);
    event->accept();
}

// Moves and releases stay away from QTabBar's handlers, which work on the base bar's own one-row
// tab rects.
void MultiRowTabBar::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void MultiRowTabBar::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void MultiRowTabBar::resizeEvent(QResizeEvent* event)
{
    QTabBar::resizeEvent(event);
    // A new width can change the number of rows and so the height the bar asks for.
    updateGeometry();
}

void MultiRowTabBar::tabLayoutChange()
{
    QTabBar::tabLayoutChange();
    // Tabs added, removed, renamed or hidden can change both the rows and their height.
    updateGeometry();
    update();
}

PageControl::PageControl(QWidget* parent) : QTabWidget(parent), m_bar(new MultiRowTabBar(this))
{
    setTabBar(m_bar);
    // Rows are re-ordered when the current tab changes rows.
    connect(this, &QTabWidget::currentChanged, m_bar, [this] {
        m_bar->updateGeometry();
        m_bar->update();
    });
}
