/*
 * Keeps a caption and repaints only when it changes; painting fills the whole widget dark green
 * and draws the caption as plain bright-green text, left-aligned and vertically centred.
 */
#include "ui/LEDLabel.h"

#include <QPainter>

// Placeholder look until the dot-matrix drawing lands.
TLMDLEDLabel::TLMDLEDLabel(QWidget* parent) : QWidget(parent) {}

void TLMDLEDLabel::setCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

void TLMDLEDLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 40, 0));
    p.setPen(QColor(0, 255, 0));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_caption);
}
