/*
 * Builds the news window in code: a fixed-size dialog centred on the primary screen, with a
 * read-only memo across its top and an OK button beneath whose click closes it.
 */
#include "News.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

TFormNews::TFormNews(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FormNews"));
    setWindowTitle(QStringLiteral("Novinky"));
    setFixedSize(273, 384);
    // Without a primary screen the window is not moved and keeps its default place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Memo = new QPlainTextEdit(this);
    Memo->setGeometry(0, 0, 273, 345);
    Memo->setReadOnly(true);

    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setGeometry(99, 353, 75, 25);
    connect(OK, &QPushButton::clicked, this, &TFormNews::OKClick);
}

void TFormNews::OKClick()
{
    close();
}
