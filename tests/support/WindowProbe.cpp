// Loaded into a program under test with LD_PRELOAD: it watches the program's windows from
// inside, as a user would see them, and writes what it sees to the file named in
// MELO_PROBE_LOG, one line at a time, each flushed at once:
//
//   box <open> <text>      a message box has been shown; <open> is the number of message
//                          boxes shown at that moment, this one included
//   closed                 a message box has been closed
//   window <x> <y> <w> <h> inner <x> <y> <w> <h> screen <x> <y> <w> <h>
//                          the top-level window named "FormUpdate": its frame and its inside
//                          on the screen, and the available part of the screen it stands on
//   widget <name> <x> <y> <w> <h> <shown>
//                          each named child of that window: its place in the window and
//                          whether it is shown (1) or hidden (0)
//   status <text>          the text of the window's child named "Aktual"
//
// The window lines are written again whenever any of them changes (looked at every 20 ms,
// also while a box waits). Every message box is answered with its OK button MELO_PROBE_BOX_MS
// milliseconds after it was shown (default 20), as a user who reads it and presses OK.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

QFile* g_log = nullptr;

void Write(const QString& line)
{
    if (!g_log)
        return;
    g_log->write(line.toUtf8() + '\n');
    g_log->flush();
}

QString Rect(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

int OpenBoxes()
{
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            ++open;
    return open;
}

class Probe : public QObject
{
public:
    Probe()
    {
        m_boxMs = qEnvironmentVariableIsSet("MELO_PROBE_BOX_MS") ? qEnvironmentVariableIntValue("MELO_PROBE_BOX_MS") : 20;
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &Probe::LookAtWindow);
        timer->start(20);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->spontaneous())
            return false;
        if (event->type() == QEvent::Show) {
            Write(QStringLiteral("box %1 %2").arg(OpenBoxes()).arg(box->text()));
            QPointer<QMessageBox> shown(box);
            QTimer::singleShot(m_boxMs, this, [shown] {
                if (shown && shown->isVisible())
                    if (QAbstractButton* ok = shown->button(QMessageBox::Ok))
                        ok->click();
            });
        } else if (event->type() == QEvent::Hide) {
            Write(QStringLiteral("closed"));
        }
        return false;
    }

private:
    void LookAtWindow()
    {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("FormUpdate") && w->isVisible())
                window = w;
        if (!window)
            return;
        QStringList lines;
        const QScreen* screen = window->screen();
        lines << QStringLiteral("window %1 inner %2 screen %3")
                     .arg(Rect(window->frameGeometry()), Rect(window->geometry()),
                          Rect(screen ? screen->availableGeometry() : QRect()));
        QString status;
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->objectName().isEmpty())
                continue;
            lines << QStringLiteral("widget %1 %2 %3")
                         .arg(child->objectName(), Rect(child->geometry()))
                         .arg(child->isVisibleTo(window) ? 1 : 0);
            if (child->objectName() == QLatin1String("Aktual"))
                if (const auto* label = qobject_cast<const QLabel*>(child))
                    status = label->text();
        }
        if (lines != m_lines) {
            m_lines = lines;
            for (const QString& line : lines)
                Write(line);
        }
        if (status != m_status) {
            m_status = status;
            Write(QStringLiteral("status ") + status);
        }
    }

    int m_boxMs = 20;
    QStringList m_lines;
    QString m_status;
};

void Start()
{
    const QString path = qEnvironmentVariable("MELO_PROBE_LOG");
    if (path.isEmpty())
        return;
    g_log = new QFile(path);
    if (!g_log->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete g_log;
        g_log = nullptr;
        return;
    }
    auto* probe = new Probe;
    qApp->installEventFilter(probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
