#ifndef TRAYTESTKIT_H
#define TRAYTESTKIT_H

#include <QCoreApplication>
#include <QList>
#include <QSettings>
#include <QtTest>

#include "AppMessageBox.h"
#include "MainWindow.h"

// Message boxes are recorded and answered: the notice by g_notice, the save
// prompt by g_save, anything else (the missing layout's error) with Ok.
struct BoxLog
{
    static QList<AppMessageBox::Request>& boxes()
    {
        static QList<AppMessageBox::Request> list;
        return list;
    }
    static QMessageBox::StandardButton& notice()
    {
        static QMessageBox::StandardButton answer = QMessageBox::Ok;
        return answer;
    }
    static QMessageBox::StandardButton& save()
    {
        static QMessageBox::StandardButton answer = QMessageBox::Discard;
        return answer;
    }
    static int count(const QString& title)
    {
        int n = 0;
        for (const AppMessageBox::Request& r : boxes())
            n += r.title == title ? 1 : 0;
        return n;
    }
    static void install()
    {
        AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
            boxes().append(r);
            if (r.title == QLatin1String("Notice"))
                return notice();
            if (r.buttons & QMessageBox::Discard)
                return save();
            return QMessageBox::Ok;
        });
    }
};

// Runs the window's own timer up to the running state.
inline void runToRunning(MainWindow& w)
{
    w.runTimer.start(0, &w);
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunRunning), 15000);
}

#endif // TRAYTESTKIT_H
