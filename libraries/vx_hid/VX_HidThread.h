#pragma once

#include <QThread>

// The HID library's thread: watches the backend for devices coming and going
// (a cheap sysfs listing every poll interval) until asked to quit; then every
// device goes offline.
class VX_HidThread : public QThread
{
    Q_OBJECT

public:
    explicit VX_HidThread(QObject* parent = nullptr);
    ~VX_HidThread() override;

    int pollInterval() const;
    void setPollInterval(int ms);  // before start(); default 1000

protected:
    void run() override;

private:
    int interval = 1000;
};
