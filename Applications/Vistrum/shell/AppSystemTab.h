#ifndef APPSYSTEMTAB_H
#define APPSYSTEMTAB_H

#include <QCoreApplication>

#include "NetRatePeaks.h"

class AppState;
class Ui_MainWindowClass;

// The System tab of the window's form: the samples the running tick takes
// for it, its figures and the network rate limits. Texts that come due while
// the tab is out of sight are written when it is shown. The state is the
// window's, null before init and after the shut-down has deleted it.
class AppSystemTab
{
    Q_DECLARE_TR_FUNCTIONS(AppSystemTab)

public:
    explicit AppSystemTab(Ui_MainWindowClass* ui);

    // The processor count, the tool tips and the interface list.
    void fill(AppState* state);
    // Takes the samples whose VX_NOTE_CPU/MEM/NET bits are in due and
    // returns the bits of what was sampled.
    int sample(AppState* state, int due);
    // The statistics texts and network peaks after the once-a-second AppState::refresh.
    void showFigures(AppState* state);
    void showStaleTexts(AppState* state);
    // A maximum-rate box's preset: 0 the highest rate seen, 7 the user's own value.
    void applyNetPreset(bool inbound, int index);
    // The highest rates seen, stored with the settings.
    NetRatePeaks& peaks() { return netPeaks_; }

private:
    void showMemoryTexts(AppState* state);
    void showSecondTexts(AppState* state);

    Ui_MainWindowClass* ui;
    NetRatePeaks netPeaks_;
    bool memTextsStale_ = false;
    bool secondTextsStale_ = false;
};

#endif // APPSYSTEMTAB_H
