#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The news window: the service's news text in a read-only memo and "OK", which closes
// (hides) it. Opened modelessly; it changes nothing in the updater's run.
class TFormNews : public QWidget
{
    Q_OBJECT
public:
    explicit TFormNews(QWidget* parent = nullptr);

    QPlainTextEdit* Memo = nullptr;
    QPushButton* OK = nullptr;

    void OKClick();
};
