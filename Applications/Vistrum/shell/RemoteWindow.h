#ifndef REMOTEWINDOW_H
#define REMOTEWINDOW_H

#include <QWidget>

class QCloseEvent;

// Invisible top-level window titled "VistrumRemote": closing it, from this or
// another process, ends the program.
class RemoteWindow : public QWidget
{
    Q_OBJECT

public:
    RemoteWindow();
    ~RemoteWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

#endif // REMOTEWINDOW_H
