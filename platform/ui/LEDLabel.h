#pragma once

#include <array>

#include <QColor>
#include <QString>
#include <QWidget>

// An LED display: its caption drawn as lit 5 x 7 dot-matrix characters, bright green on a
// near-black panel whose unlit dots stay faintly visible in dark green. The panel is split
// into Cells character cells of one width across its width (17 by default): every caption is
// drawn in the same cells, so its letters keep their width whatever its length; a shorter
// caption leaves the cells after it unlit, the characters of a longer one beyond the last cell
// are not shown. Characters without a pattern of their own are
// drawn as their unaccented letter where there is one, otherwise as "?".
// GUI thread only; only the caption changes at run time.
class TLMDLEDLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TLMDLEDLabel(QWidget* parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption);

    int Cells() const { return m_cells; }
    void setCells(int cells);

    QColor ActiveColor() const { return m_active; }
    QColor InActiveColor() const { return m_inactive; }

    QSize sizeHint() const override;

    // The 7 rows of a character's pattern, bit 4 the leftmost of the 5 columns
    // (what the display draws for `c`).
    static std::array<quint8, 7> Pattern(QChar c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    int m_cells = 17;
    QColor m_active = QColor(0x00, 0xFF, 0x00);
    QColor m_inactive = QColor(0x00, 0x40, 0x00);
    QColor m_panel = QColor(0x00, 0x0C, 0x00);
};
