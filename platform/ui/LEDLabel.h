#pragma once

#include <array>

#include <QColor>
#include <QString>
#include <QWidget>

// An LED display: its caption drawn as lit 5 x 7 dot-matrix characters, bright green on a
// near-black panel whose unlit dots stay faintly visible in dark green. The panel is split
// into fixed-width character cells across its width: as many as the caption has characters,
// but never fewer than MinimumCells (17 by default), so a caption of that length fills the
// width and shorter ones keep the same cells. Characters without a pattern of their own are
// drawn as their unaccented letter where there is one, otherwise as "?".
// GUI thread only; only the caption changes at run time.
class TLMDLEDLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TLMDLEDLabel(QWidget* parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption);

    int MinimumCells() const { return m_minimumCells; }
    void setMinimumCells(int cells);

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
    int m_minimumCells = 17;
    QColor m_active = QColor(0x00, 0xFF, 0x00);
    QColor m_inactive = QColor(0x00, 0x40, 0x00);
    QColor m_panel = QColor(0x00, 0x0C, 0x00);
};
