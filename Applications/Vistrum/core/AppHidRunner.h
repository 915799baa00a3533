#ifndef APPHIDRUNNER_H
#define APPHIDRUNNER_H

class QObject;
class VX_HidThread;

// The HID thread over the program's run: started at start-up, polled from
// the running tick's once-a-second step, and stopped step by step at the
// shut-down, given up on when it does not end.
class AppHidRunner
{
public:
    // The devices are looked at in the tick's once-a-second step, which is
    // awake anyway: the thread wakes only to walk a changed list.
    void start(QObject* parent);
    void poll() const;
    // One step of the stop: asks the thread to quit and waits a little;
    // after twenty steps it is left to end by itself. True once it is gone.
    bool stopStep();

private:
    VX_HidThread* thread_ = nullptr;
    int waitCount_ = 0;
};

#endif // APPHIDRUNNER_H
