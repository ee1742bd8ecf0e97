#pragma once

#include <QString>
#include <QWidget>

// An LED display: its caption drawn as lit dot-matrix characters, bright green on a dark
// panel whose unlit dots stay faintly visible. Only the caption changes at run time.
class TLMDLEDLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TLMDLEDLabel(QWidget* parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};
