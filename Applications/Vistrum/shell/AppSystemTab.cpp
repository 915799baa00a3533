/*
 * Feeds the System tab of the form from the state in two beats. sample() reads the processor,
 * memory and network figures whose bits are due, and showFigures() then writes the statistics and
 * moves the rate limits. Texts that fall due while the tab is hidden only set a stale flag, which
 * showStaleTexts() settles later. The limits run in a loop: the peaks fill the maximum-rate boxes
 * on preset 0, and the next network sample hands the boxes' values back to the state.
 */
#include "AppSystemTab.h"
#include "ui_MainWindow.h"

#include "AppDevice.h"
#include "AppState.h"
#include "SystemFigureText.h"
#include "vx_api5plugin.h"

namespace {

// The spin box values of the maximum-rate presets, kbit/s; index 0 is the
// highest rate seen, 7 the user's own value.
const int NetPresets[] = {0, 1048576, 102400, 10240, 2048, 768, 56};

// The figures are written every second, mostly unchanged: a line edit given
// its own text again lays it out and repaints it, with the group box under it.
void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

void showValue(QSpinBox* field, int value)
{
    // Setting a spin box can emit valueChanged, so an unchanged figure is left alone.
    if (field->value() != value)
        field->setValue(value);
}

} // namespace

AppSystemTab::AppSystemTab(Ui_MainWindowClass* form)
    : ui(form)
{
}

// Needs a state, unlike the methods below, which return on null. Running it again rebuilds the
// interface list and so loses the user's choice there.
void AppSystemTab::fill(AppState* state)
{
    ui->cpuCount->setText(QString::number(state->processorCount()));
    ui->labelRPS->setToolTip(tr("Renders per second"));

    ui->netInterface->clear();
    // Must stay the first entry: sample() takes index 0 to mean no particular adapter and passes a
    // null name instead of this translated text.
    ui->netInterface->addItem(tr("All available"));
    ui->netInterface->addItems(state->netAdapters());
}

int AppSystemTab::sample(AppState* state, int due)
{
    if (!state)
        return 0;
    int mask = 0;
    if (due & VX_NOTE_CPU) {
        state->sampleCpu();
        mask |= VX_NOTE_CPU;
    }
    if (due & VX_NOTE_MEM) {
        mask |= VX_NOTE_MEM;
        state->sampleMemory();
        // The sample itself is taken either way; only writing the texts waits.
        if (ui->systemTab->isVisible())
            showMemoryTexts(state);
        else
            memTextsStale_ = true;
    }
    if (due & VX_NOTE_NET) {
        mask |= VX_NOTE_NET;
        const QString adapter = ui->netInterface->currentIndex() != 0 ? ui->netInterface->currentText() : QString();
        state->sampleNetwork(adapter);
        // The limits are read from the boxes at each network sample, so a preset or a typed value
        // takes effect with the next one.
        state->setNetMaxIn(SystemFigureText::maxRate(ui->netMaxRateIn->value()));
        state->setNetMaxOut(SystemFigureText::maxRate(ui->netMaxRateOut->value()));
    }
    return mask;
}

void AppSystemTab::showMemoryTexts(AppState* state)
{
    if (!state)
        return;
    // Cleared only past the null check, so texts that are due stay due while there is no state.
    memTextsStale_ = false;
    const vx_memdata mem = state->memData();
    showText(ui->memPhysFree, SystemFigureText::megabytes(mem.free_phys));
    showText(ui->memPhysTotal, SystemFigureText::megabytes(mem.tot_phys));
    showText(ui->memVirtFree, SystemFigureText::megabytes(mem.free_page));
    showText(ui->memVirtTotal, SystemFigureText::megabytes(mem.tot_page));
}

void AppSystemTab::showSecondTexts(AppState* state)
{
    if (!state)
        return;
    secondTextsStale_ = false;
    showText(ui->cpuCount, QString::number(state->cpuCount()));
    const int load = state->cpuLoad();
    showText(ui->cpuAverageLoad, SystemFigureText::percent(load));
    const int now = state->cpuSelfNow();
    const int avg = state->cpuSelfAvg();
    showText(ui->cpuSelfUsage, tr("%1.%2% (%3.%4% avg)")
                                   .arg(SystemFigureText::percentWhole(now), SystemFigureText::percentFraction(now),
                                        SystemFigureText::percentWhole(avg), SystemFigureText::percentFraction(avg)));
    showText(ui->netInbound, SystemFigureText::megabits(state->netRateIn()));
    showText(ui->netOutbound, SystemFigureText::megabits(state->netRateOut()));
    showText(ui->rendersPerSecond, QString::number(state->rendersPerSecond()));
    // The placeholder "(no device)" carries an id too, but no library.
    showText(ui->framesPerSecond, AppDevice::current()->isUsable() ? QString::number(state->framesPerSecond())
                                                                   : tr("No output device selected"));
}

void AppSystemTab::showStaleTexts(AppState* state)
{
    if (memTextsStale_)
        showMemoryTexts(state);
    if (secondTextsStale_)
        showSecondTexts(state);
}

void AppSystemTab::showFigures(AppState* state)
{
    if (!state)
        return;
    // Texts no one sees are written when their tab is shown again.
    if (ui->systemTab->isVisible())
        showSecondTexts(state);
    else
        secondTextsStale_ = true;

    // Taken even with the tab hidden, as the boxes set from these peaks supply the limits in
    // sample().
    netPeaks_.take(state->netRateIn(), state->netRateOut(), state->netData().source);
    if (ui->netMaxRateOutComboBox->currentIndex() == 0)
        showValue(ui->netMaxRateOut, netPeaks_.out());
    if (ui->netMaxRateInComboBox->currentIndex() == 0)
        showValue(ui->netMaxRateIn, netPeaks_.in());
}

void AppSystemTab::applyNetPreset(bool inbound, int index)
{
    QSpinBox* box = inbound ? ui->netMaxRateIn : ui->netMaxRateOut;
    // Index 7 opens the box and keeps its present number as the starting point for the user. Index
    // 3, for example, locks it and sets 10240. An index of -1, no selection, locks it and changes
    // nothing.
    box->setEnabled(index == 7);
    if (index == 0)
        box->setValue(inbound ? netPeaks_.in() : netPeaks_.out());
    else if (index > 0 && index < 7)
        box->setValue(NetPresets[index]);
}
