#ifndef QUITSIGNALWATCHER_H
#define QUITSIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the quitRequested() signal on the GUI thread,
// so another process can end the program in order. One instance at a time.
class QuitSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    bool isActive() const;

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
};

#endif // QUITSIGNALWATCHER_H
