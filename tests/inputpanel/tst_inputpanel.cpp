/*
 * Runs the raw input panel of a real MainWindow on a test device backend, from the saved settings
 * through the device model to the labels. Before each test init() redirects settings and folders
 * into a fresh temporary directory and installs a backend factory; both have to be in place before
 * a window starts. Except in the test without a model, a window loads its settings, is started and
 * waited for, because the model instance is there between the start and term(). The factory leaves
 * its latest backend in a file-level pointer, through which the tests add devices, make an open
 * fail or inject reports.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

#include "AppListView.h"
#include "AppMessageBox.h"
#include "AppRawInput.h"
#include "AppRawInputDialog.h"
#include "AppState.h"
#include "Events.h"
#include "MainWindow.h"
#include "MessageCapture.h"
#include "RawInputBackend.h"
#include "RawInputTestBackend.h"
#include "ui_MainWindow.h"

namespace {

using B = RawInputTestBackend;

// Set each time the installed factory runs, so it is null until a window has started. It is
// borrowed: nothing here deletes the object, and cleanup() just drops the pointer.
RawInputTestBackend* backend = nullptr;

// Builds an evdev record with one fixed vendor. Type 0 becomes a "Keyboard" with 105 keys in the
// panel, type 1 a "Mouse"; types other than 0 get 5 keys.
RawInputDeviceInfo evdev(const QByteArray& path, int type, int product, const QString& name)
{
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Evdev;
    info.path = path;
    info.type = type;
    info.vendorId = 0x0ABC;
    info.productId = product;
    info.name = name;
    info.keys = type == 0 ? 105 : 5;
    return info;
}

// The first two groups are the vendor and product ids given to evdev(), in four hex digits: 0x0ABC
// with product 1 here and product 2 below. Change them together with the devices in init().
const QString boardId = QStringLiteral("0abc:0001:0000:0001:0006");
const QString rodentId = QStringLiteral("0abc:0002:0000:0001:0002");

// Starts the window through its own run timer and spins the event loop until it reports the
// running state, for at most 10 seconds. On a timeout the macro returns from this helper, not from
// the calling test.
void startToRunning(MainWindow& w)
{
    // A zero interval fires as soon as the event loop turns, which the wait below takes care of.
    w.runTimer.start(0, &w);
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunRunning), 10000);
}

} // namespace

// Qt Test calls init() and cleanup() around each test slot, so every test has its own folder and
// backend and builds its own window.
class tst_InputPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void monitoredRestoredAndSaved();
    void detailsFollowRowAndTicks();
    void detailsWhileMalformedReportsArrive();
    void showEvents();
    void postedInputShown();
    void captureKey();
    void withoutModel();
    void emptyListSaysWhy();

private:
    // Replacing the object in init() deletes the folder of the test before, with its settings.
    std::unique_ptr<QTemporaryDir> tmp;
};

// The two names decide which file a plain QSettings() opens, so the tests and the window read and
// write the same one.
void tst_InputPanel::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // Answers each message box at once; a modal box would wait for a user and stall the run.
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
}

void tst_InputPanel::init()
{
    tmp.reset(new QTemporaryDir);
    // QSettings applies a new path to objects made later, not to existing ones, so this precedes
    // any window.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp->path() + QStringLiteral("/config"));
    AppState::setFolderOverride(tmp->path() + QStringLiteral("/bin"), tmp->path() + QStringLiteral("/data"));
    // Runs when a backend is asked for, not now. Both devices are added before it is handed over,
    // so the model's first listing has the keyboard in row 0 and the mouse in row 1.
    RawInputBackend::setFactory([] {
        backend = new RawInputTestBackend;
        backend->addDevice(evdev("/dev/input/event1", 0, 1, QStringLiteral("Board")));
        backend->addDevice(evdev("/dev/input/event2", 1, 2, QStringLiteral("Rodent")));
        return backend;
    });
}

// Takes the hooks back. A chooser set by a test refers to that test's local variables and must not
// outlive it.
void tst_InputPanel::cleanup()
{
    AppRawInputDialog::setChooser({});
    RawInputBackend::setFactory({});
    AppState::setFolderOverride(QString(), QString());
    backend = nullptr;
}

// The saved list names one present device and one that no device matches. The model opens the
// first and drops the second, and the ids ticked at the end are what the settings hold after
// term().
void tst_InputPanel::monitoredRestoredAndSaved()
{
    QSettings().setValue(QStringLiteral("windows/devices/inputs"), QStringList{rodentId, QStringLiteral("gone")});
    MainWindow w;
    w.loadSettings();
    // Loading the settings alone makes no model, so the saved ids have to wait for the start.
    QVERIFY(!AppRawInput::instance());
    startToRunning(w);
    AppRawInput* model = AppRawInput::instance();
    QVERIFY(model);
    QCOMPARE(w.form()->inputDeviceList->model(), static_cast<QAbstractItemModel*>(model));
    QCOMPARE(model->rowCount(), 2);
    // Applied once the model listed its devices.
    QCOMPARE(model->monitoredDevices(), QStringList{rodentId});
    QVERIFY(backend->isOpen("/dev/input/event2"));
    QVERIFY(!backend->isOpen("/dev/input/event1"));

    // Setting Checked on a ticked row unticks it. Row 1 came in ticked from the settings, so after
    // these two calls the board alone is monitored, and its id alone is saved.
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    w.term();
    QVERIFY(!AppRawInput::instance());
    QCOMPARE(QSettings().value(QStringLiteral("windows/devices/inputs")).toStringList(), QStringList{boardId});
}

void tst_InputPanel::detailsFollowRowAndTicks()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    Ui_MainWindowClass* ui = w.form();
    AppRawInput* model = AppRawInput::instance();

    // No current row: the default record.
    w.refreshInputDeviceDetails();
    QCOMPARE(ui->inputDeviceName->text(), QString());
    QCOMPARE(ui->inputDeviceType->text(), QStringLiteral("Virtual Device"));
    QCOMPARE(ui->inputDeviceId->text(), QString());
    QCOMPARE(ui->inputDeviceError->text(), QStringLiteral("None"));
    QCOMPARE(ui->inputDeviceButtonsCount->text(), QStringLiteral("0"));
    QCOMPARE(ui->inputDeviceValuesCount->text(), QStringLiteral("0"));

    // No refresh is called from here on: the labels follow the current row by themselves.
    ui->inputDeviceList->setCurrentIndex(model->index(0, 0));
    QCOMPARE(ui->inputDeviceName->text(), QStringLiteral("Board"));
    QCOMPARE(ui->inputDeviceType->text(), QStringLiteral("Keyboard"));
    QCOMPARE(ui->inputDeviceId->text(), boardId);
    QCOMPARE(ui->inputDeviceButtonsCount->text(), QStringLiteral("105"));

    // Ticking another row shows that row's device.
    backend->failOpen("/dev/input/event2", QStringLiteral("Permission denied"));
    // Ticking succeeds although the device can't be opened. The failure appears as the device's
    // error, and the tick stays, as the monitored list after the rescan shows.
    QVERIFY(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(ui->inputDeviceName->text(), QStringLiteral("Rodent"));
    QCOMPARE(ui->inputDeviceType->text(), QStringLiteral("Mouse"));
    QCOMPARE(ui->inputDeviceValuesCount->text(), QStringLiteral("2"));
    QCOMPARE(ui->inputDeviceError->text(), QStringLiteral("Can't open /dev/input/event2: Permission denied"));

    // The refresh button rescans, keeping the ticks.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // The new device stays unknown to the model until the button below makes it list the devices
    // again, with a single model reset.
    backend->addDevice(evdev("/dev/input/event3", 0, 3, QStringLiteral("Pad")));
    ui->inputDeviceRefreshButton->click();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->monitoredDevices(), QStringList{rodentId});
    w.term();
}

void tst_InputPanel::detailsWhileMalformedReportsArrive()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    Ui_MainWindowClass* ui = w.form();
    AppRawInput* model = AppRawInput::instance();
    // The special keys of a G15 (second model): a vendor collection without report ids.
    RawInputDeviceInfo g15;
    g15.node = RawInputDeviceInfo::Hidraw;
    g15.path = "/dev/hidraw3";
    g15.vendorId = 0x046D;
    g15.productId = 0xC227;
    g15.name = QStringLiteral("G15");
    g15.descriptor = QByteArray::fromHex("0600ff0900a101c0");
    backend->addDevice(g15);
    ui->inputDeviceRefreshButton->click();
    QCOMPARE(model->rowCount(), 3);
    const QModelIndex row = model->index(2, 0);
    // The list shows a title of its own for this device, not the name "G15" from the record.
    QCOMPARE(model->data(row).toString(), QStringLiteral("Logitech G15v2 special keys"));
    ui->inputDeviceList->setCurrentIndex(row);
    QVERIFY(model->setData(row, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(backend->isOpen(g15.path));

    // Reads one byte short (the id a 0) and one too long, from another thread,
    // while the panel shows the device's error and the device is ticked off
    // and on again: the error and the monitored flag are shared with the
    // engine's thread.
    const QString idError = QStringLiteral("G15v2: Report ID != 2");
    // The missing id counts as a leading 0. A 4-byte read becomes a 5-byte report with id 0
    // instead of 2; a 6-byte read becomes 7 bytes where 5 are expected.
    const QString sizeError = QStringLiteral("G15v2: Report size 7 (expected 5)");
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::unique_ptr<QThread> sender(QThread::create([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Even rounds send 4 bytes, odd ones 6. Just the reports the backend accepted are
            // counted.
            if (backend->send(g15.path, QByteArray(i % 2 ? 6 : 4, '\x02')))
                ++sent;
            // At 200 microseconds a send, up to about five reports fall into each 1 ms wait of the
            // loop below.
            QThread::usleep(200);
        }
    }));
    sender->start();
    // "None" covers the time before a bad report was handled. Any other text would mean that the
    // label was read while the error was being changed.
    const QStringList shown{QStringLiteral("None"), idError, sizeError};
    for (int round = 0; round < 200; ++round) {
        w.refreshInputDeviceDetails();
        QVERIFY2(shown.contains(ui->inputDeviceError->text()), qPrintable(ui->inputDeviceError->text()));
        // True in rounds 19, 39 and so on up to 199, so the device goes off and on ten times under
        // load.
        if (round % 20 == 19) {
            QVERIFY(model->setData(row, Qt::Unchecked, Qt::CheckStateRole));
            QVERIFY(model->setData(row, Qt::Checked, Qt::CheckStateRole));
        }
        QTest::qWait(1);
    }
    // Makes sure that reports really arrived, as the loop above would also pass with none.
    QTRY_VERIFY(sent.load() > 20);
    // Stop first, then wait: the thread uses locals of this test by reference, and a QThread must
    // not be destroyed while it runs.
    stop = true;
    sender->wait();
    // Reports already sent may still be under way to the engine, hence the retry. Which of the two
    // errors stays depends on the last report handled.
    QTRY_VERIFY(model->deviceAt(2).error == idError || model->deviceAt(2).error == sizeError);
    w.refreshInputDeviceDetails();
    QCOMPARE(ui->inputDeviceError->text(), model->deviceAt(2).error);
    w.term();
}

void tst_InputPanel::showEvents()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    Ui_MainWindowClass* ui = w.form();
    AppRawInput* model = AppRawInput::instance();
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // Counts what the model emits whether or not the panel shows it.
    QSignalSpy inputs(model, &AppRawInput::rawInput);

    QVERIFY(!ui->inputDeviceShowEvents->isChecked());
    // Created ahead of the first key, so the check at the end covers all keys sent in this test.
    MessageLog log;
    ui->inputDeviceShowEvents->click();
    QCOMPARE(ui->inputDeviceTestResult->text(), QStringLiteral("Waiting for an event"));
    // From the node through the engine's thread to the panel.
    QVERIFY(backend->sendEvents("/dev/input/event1", {B::event(EV_KEY, KEY_RIGHTCTRL, 1), B::event(EV_SYN, SYN_REPORT, 0)}));
    QTRY_COMPARE(ui->inputDeviceTestResult->text(), QStringLiteral("Right Ctrl pressed @ Board"));

    ui->inputDeviceShowEvents->click();
    QCOMPARE(ui->inputDeviceTestResult->text(), QString());
    QVERIFY(backend->sendEvents("/dev/input/event1", {B::event(EV_KEY, KEY_RIGHTCTRL, 0), B::event(EV_SYN, SYN_REPORT, 0)}));
    // The press was the first signal, the release is the second. Waiting for it proves that the
    // release got through, so the empty text below is not just an early look.
    QTRY_COMPARE(inputs.size(), 2);
    QCOMPARE(ui->inputDeviceTestResult->text(), QString());
    // Checking twice connects once.
    ui->inputDeviceShowEvents->click();
    w.on_inputDeviceShowEvents_clicked(true);
    QVERIFY(backend->sendEvents("/dev/input/event1", {B::event(EV_KEY, KEY_A, 1), B::event(EV_SYN, SYN_REPORT, 0)}));
    QTRY_COMPARE(ui->inputDeviceTestResult->text(), QStringLiteral("A pressed @ Board"));
    // Keystrokes are shown, never logged.
    QCOMPARE(log.count(QStringLiteral("Right Ctrl")) + log.count(QStringLiteral("1d0011"))
                 + log.count(QStringLiteral("1e0041")) + log.count(QStringLiteral("A pressed")),
             0);
    w.term();
}

// Hands the window an event directly, without the backend and without ticking the box for showing
// events. The device id in it is resolved to the name "Board".
void tst_InputPanel::postedInputShown()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    QCoreApplication::postEvent(&w, new EventRawInput(0, boardId.toLatin1(), boardId + QStringLiteral(".1e0041"),
                                                      0x1E0041, 0, 0x1009));
    QTRY_COMPARE(w.form()->inputDeviceTestResult->text(), QStringLiteral("A released @ Board"));
    w.term();
}

void tst_InputPanel::captureKey()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    Ui_MainWindowClass* ui = w.form();
    AppRawInputDialog::Choice next;
    int asked = 0;
    // Stands in for the dialog and returns whatever "next" holds at that moment, so the test sets
    // the answer before each click.
    AppRawInputDialog::setChooser([&] {
        ++asked;
        return next;
    });
    next.accepted = true;
    next.text = QStringLiteral("Y+ positive @ Rodent");
    next.control = rodentId + QStringLiteral("/1");
    ui->inputDeviceMouseKeyButton->click();
    QCOMPARE(ui->inputDeviceMouseKey->text(), next.text);

    // Cancelled: unchanged.
    next.accepted = false;
    next.text = QStringLiteral("other");
    ui->inputDeviceMouseKeyButton->click();
    QCOMPARE(ui->inputDeviceMouseKey->text(), QStringLiteral("Y+ positive @ Rodent"));

    // Accepted without an entry: emptied.
    next = AppRawInputDialog::Choice();
    next.accepted = true;
    ui->inputDeviceMouseKeyButton->click();
    QCOMPARE(ui->inputDeviceMouseKey->text(), QString());
    // One question per click, also for the cancelled one.
    QCOMPARE(asked, 3);
    w.term();
}

// The window is never started here, so there is no model. Each entry point of the panel has to
// return without touching the labels; the text "kept" would show a refill.
void tst_InputPanel::withoutModel()
{
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    QVERIFY(!AppRawInput::instance());
    ui->inputDeviceName->setText(QStringLiteral("kept"));
    w.refreshInputDeviceDetails();
    ui->inputDeviceRefreshButton->click();
    ui->inputDeviceShowEvents->click();
    w.rawInput("kbd", QStringLiteral("kbd.1"), 1, 0xFFFF, 0x1005);
    QCOMPARE(ui->inputDeviceName->text(), QStringLiteral("kept"));
    QCOMPARE(ui->inputDeviceTestResult->text(), QString());
    QCoreApplication::postEvent(&w, new EventRawInput(0, "kbd", QStringLiteral("kbd.1"), 1, 0xFFFF, 0x1005));
    // Delivers the posted event right here; otherwise the check below could run ahead of it.
    QCoreApplication::sendPostedEvents(&w);
    QCOMPARE(ui->inputDeviceTestResult->text(), QString());
    // The capture key still opens the picker.
    int asked = 0;
    AppRawInputDialog::setChooser([&] {
        ++asked;
        return AppRawInputDialog::Choice();
    });
    ui->inputDeviceMouseKeyButton->click();
    QCOMPARE(asked, 1);
}

// Defines main() and nothing more. The test below still runs, because Qt Test finds the slots
// through the class's meta-object.
QTEST_MAIN(tst_InputPanel)
// No device at all: the list itself says so, and why, until one appears.
void tst_InputPanel::emptyListSaysWhy()
{
    // Replaces the factory from init() before the window starts, so the first listing is already
    // empty.
    RawInputBackend::setFactory([] {
        backend = new RawInputTestBackend;
        return backend;
    });
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    Ui_MainWindowClass* ui = w.form();
    AppListView* list = ui->inputDeviceList;
    QCOMPARE(AppRawInput::instance()->rowCount(), 0);
    QVERIFY(list->showsEmptyText());
    QCOMPARE(list->emptyText(), QStringLiteral("No input device was found.\n"
                                               "The system lists no keyboard, mouse or other HID device."));

    // The list's tab has to be the current one in a shown window, both for the grab and for the
    // real mouse click further down.
    ui->tabWidget->setCurrentWidget(ui->inputTab);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The text is drawn in the list: some pixels differ from its background.
    const auto inked = [list] {
        const QImage shot = list->viewport()->grab().toImage();
        // The mask drops the alpha byte, so just red, green and blue decide whether a pixel counts
        // as drawn.
        const QRgb base = list->palette().color(QPalette::Base).rgb();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xffffff) != (base & 0xffffff);
        }
        return n;
    };
    QVERIFY(inked() > 20);

    backend->addDevice(evdev("/dev/input/event1", 0, 1, QStringLiteral("Board")));
    // The empty text goes with the rescan, not with the device's arrival at the backend.
    QTest::mouseClick(ui->inputDeviceRefreshButton, Qt::LeftButton);
    QCOMPARE(AppRawInput::instance()->rowCount(), 1);
    QVERIFY(!list->showsEmptyText());
    w.term();
}

#include "tst_inputpanel.moc"
