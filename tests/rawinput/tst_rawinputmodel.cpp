/*
 * Checks the raw input model as a list with tick boxes, as the receiver that passes inputs on, and
 * as the source for the dialog in which a user picks an input. init() builds a new model over a
 * scripted keyboard and mouse for each test, and cleanup() takes it down with the chooser and the
 * backend factory. An input starts in RawInputDevice::postInput() or as a posted event, goes
 * through the model, and ends at recorders, bound objects or an open dialog. On the model's thread
 * it is delivered at once; from another thread it waits in the event queue, so those tests deliver
 * posted events themselves.
 */
#include <QAbstractItemModelTester>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "AppRawInput.h"
#include "AppRawInputDialog.h"
#include "Events.h"
#include "InputRecorder.h"
#include "RawInputBackend.h"
#include "RawInputEngine.h"
#include "RawInputTestBackend.h"
#include "TestTwins.h"
#include "VxCallback.h"
#include "vx_api5plugin.h"

namespace {

// Set by the factory in makeModel(), so the tests can add, remove and inspect the devices under
// the current model. cleanup() sets it to null again.
RawInputTestBackend* backend = nullptr;

// Type 0 makes a keyboard with 104 keys, and another type a device with 5. The vendor is fixed, so
// the type and product alone tell these devices apart in their ids.
RawInputDeviceInfo evdev(const QByteArray& path, int type, int product, const QString& name)
{
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Evdev;
    info.path = path;
    info.type = type;
    info.vendorId = 0xABCD;
    info.productId = product;
    info.name = name;
    info.keys = type == 0 ? 104 : 5;
    return info;
}

// Builds the id expected for a device made by evdev(), with product and usage as four hex digits:
// (0, 1) gives "abcd:0001:0000:0001:0006" and (1, 2) gives "abcd:0002:0000:0001:0002".
QByteArray devidOf(int type, int product)
{
    return QStringLiteral("abcd:%1:0000:0001:%2")
        .arg(product, 4, 16, QLatin1Char('0'))
        .arg(type == 0 ? 6 : 2, 4, 16, QLatin1Char('0'))
        .toLatin1();
}

// A model over a keyboard and a mouse.
void makeModel()
{
    // Set before the model is created, so that the model's backend is the one the tests hold.
    RawInputBackend::setFactory([] {
        backend = new RawInputTestBackend;
        backend->addDevice(evdev("/dev/input/event1", 0, 0x0001, QStringLiteral("Board")));
        backend->addDevice(evdev("/dev/input/event2", 1, 0x0002, QStringLiteral("Rodent")));
        return backend;
    });
    AppRawInput::createInstance();
    // Fills the rows now, so a test can use rows 0 and 1 without waiting for a device notice.
    AppRawInput::instance()->refresh();
}

// Records the order in which posted events reach an object.
class OrderFilter : public QObject
{
public:
    QList<int> types;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Types from QEvent::User upwards belong to the application. Qt's own events are left out,
        // as their number and order would upset the comparison.
        if (e->type() >= QEvent::User)
            types.append(e->type());
        return false;
    }
};

// A neutral event with which crossThreadPriority() marks the place of an ordinary message in the
// queue.
class ProbeEvent : public QEvent
{
public:
    ProbeEvent()
        : QEvent(type())
    {
    }
    static QEvent::Type type()
    {
        // The static local registers the type once, so later calls return the same number and it
        // can be compared with what the filter recorded.
        static const int t = QEvent::registerEventType();
        return QEvent::Type(t);
    }
};

} // namespace

class tst_RawInputModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modelTester();
    void rowsAndRoles();
    void tickToggles();
    void defaultRecords();
    void refreshKeepsTicks();
    void noticesGiveOneRefresh();
    void setMonitoredDevices();
    void describeInput_data();
    void describeInput();
    void crossThreadPriority();
    void noModelDropsInput();
    void boundObjectsGetOwnCopies();
    void pluginInputReachesModel();
    void dialogPicksEntry();
    void dialogAcceptWithoutEntry();
    void dialogCancel();
    void dialogWithoutModel();
    void chooserSeam();
};

void tst_RawInputModel::init()
{
    makeModel();
}

// Runs after failed tests too, so a stubbed chooser or factory can't leak into the next one.
// dialogWithoutModel() has already destroyed the model by then, so destroyInstance() must also
// work with none left.
void tst_RawInputModel::cleanup()
{
    AppRawInputDialog::setChooser({});
    AppRawInput::destroyInstance();
    RawInputBackend::setFactory({});
    backend = nullptr;
}

void tst_RawInputModel::modelTester()
{
    AppRawInput* model = AppRawInput::instance();
    // The tester follows the model's signals and checks its structure at each change, so the steps
    // below matter as much for the signals they cause as for the row counts.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->rowCount(), 2);
    // One device is ticked, so that the refresh below also has an open device to carry over.
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    backend->addDevice(evdev("/dev/input/event3", 0, 0x0003, QStringLiteral("Pad")));
    // A device added to the backend appears as a row only after a refresh.
    model->refresh();
    QCOMPARE(model->rowCount(), 3);
    model->clear();
    model->refresh();
    // Three rows, not six: a refresh after clear() builds the list anew.
    QCOMPARE(model->rowCount(), 3);
}

void tst_RawInputModel::rowsAndRoles()
{
    AppRawInput* model = AppRawInput::instance();
    QCOMPARE(model->columnCount(), 1);
    // The list is flat, so an item has no rows of its own.
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);
    QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("Board"));
    QCOMPARE(model->data(model->index(1, 0)).toString(), QStringLiteral("Rodent"));
    QCOMPARE(model->data(model->index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
    QVERIFY(!model->data(QModelIndex()).isValid());
    QCOMPARE(model->flags(model->index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    // An invalid index gives no flags, just as it gives no data above.
    QCOMPARE(int(model->flags(QModelIndex())), 0);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model->headerData(1, Qt::Horizontal).isValid());
}

void tst_RawInputModel::tickToggles()
{
    AppRawInput* model = AppRawInput::instance();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The value is not read: each call toggles.
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(model->data(model->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(backend->isOpen("/dev/input/event1"));
    // The same Qt::Checked as before now removes the tick.
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(model->data(model->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.first().at(0).toModelIndex(), model->index(0, 0));
    // Only the check state can be set, and only on an existing row. Row 5 of 2 gives an invalid
    // index, so both calls are refused.
    QVERIFY(!model->setData(model->index(0, 0), Qt::Checked, Qt::EditRole));
    QVERIFY(!model->setData(model->index(5, 0), Qt::Checked, Qt::CheckStateRole));
    // The tick goes at once, but the node may be closed a little later.
    QTRY_VERIFY(!backend->isOpen("/dev/input/event1"));
}

void tst_RawInputModel::defaultRecords()
{
    AppRawInput* model = AppRawInput::instance();
    // Rows -1, 2 and 100 are all outside the two rows, with 2 the first past the end. Each gives a
    // default record, so callers needn't check the row first.
    for (int row : {-1, 2, 100}) {
        const RawInputDevice d = model->deviceAt(row);
        QVERIFY(d.name.isEmpty());
        QVERIFY(d.devid.isEmpty());
        QVERIFY(d.error.isEmpty());
        QCOMPARE(d.type, int(RawInputDevice::Device));
        QVERIFY(d.isVirtual);
        QCOMPARE(d.typeName(), QStringLiteral("Virtual Device"));
        QCOMPARE(d.buttons + d.values, 0);
    }
    const RawInputDevice board = model->deviceAt(0);
    QCOMPARE(board.name, QStringLiteral("Board"));
    QCOMPARE(board.devid, devidOf(0, 1));
    QCOMPARE(board.typeName(), QStringLiteral("Keyboard"));
    QCOMPARE(board.buttons, 104);
    QCOMPARE(model->device(devidOf(1, 2)).name, QStringLiteral("Rodent"));
    // An unknown id becomes the name of the returned record, which leaves something to show. The
    // text ends at the zero byte, so "cd" is lost.
    const RawInputDevice unknown = model->device("ab\0cd");
    QCOMPARE(unknown.name, QStringLiteral("ab"));
}

// Ticks belong to the device id and not to the row, so they survive a refresh for as long as the
// device is still listed.
void tst_RawInputModel::refreshKeepsTicks()
{
    AppRawInput* model = AppRawInput::instance();
    QVERIFY(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    backend->addDevice(evdev("/dev/input/event0", 0, 0x0009, QStringLiteral("New")));
    model->refresh();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->monitoredDevices(), QStringList{QString::fromLatin1(devidOf(1, 2))});
    // The new device comes last although its node number is the lowest: rows follow the order in
    // which the backend got the devices, not their paths.
    QCOMPARE(model->data(model->index(2, 0)).toString(), QStringLiteral("New"));
    QCOMPARE(model->data(model->index(2, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(backend->isOpen("/dev/input/event2"));
    backend->removeDevice("/dev/input/event2");
    model->refresh();
    // A ticked device that has gone is no longer reported as monitored.
    QVERIFY(model->monitoredDevices().isEmpty());
}

void tst_RawInputModel::noticesGiveOneRefresh()
{
    AppRawInput* model = AppRawInput::instance();
    // The model resets once for each refresh, so counting resets counts refreshes.
    QSignalSpy resets(model, &QAbstractItemModel::modelAboutToBeReset);
    QElapsedTimer watch;
    watch.start();
    QCoreApplication::postEvent(model, new EventRawInputRefresh);
    // Waits until the first notice has been handled, so that the second one surely falls into the
    // delay before the refresh.
    QTRY_VERIFY(model->refreshPending());
    QCoreApplication::postEvent(model, new EventRawInputRefresh);
    // The limit is generous for slow machines; the lower bound that follows is what shows the
    // refresh was put off.
    QTRY_COMPARE_WITH_TIMEOUT(resets.size(), 1, 10000);
    QVERIFY2(watch.elapsed() >= 450, qPrintable(QString::number(watch.elapsed())));
    QVERIFY(!model->refreshPending());
    // Longer than the delay measured above, so a second refresh caused by the second notice would
    // have shown up by now.
    QTest::qWait(700);
    QCOMPARE(resets.size(), 1);
    // A notice after the refresh began schedules another.
    backend->announce();
    QTRY_COMPARE_WITH_TIMEOUT(resets.size(), 2, 10000);
}

void tst_RawInputModel::setMonitoredDevices()
{
    AppRawInput* model = AppRawInput::instance();
    const QString board = QString::fromLatin1(devidOf(0, 1));
    // Ids are compared with regard to case, so the upper-case form matches nothing. Unknown ids
    // are passed over without an error.
    model->setMonitoredDevices({board.toUpper(), QStringLiteral("nothing")});
    QVERIFY(model->monitoredDevices().isEmpty());
    model->setMonitoredDevices({board});
    QCOMPARE(model->monitoredDevices(), QStringList{board});
    QVERIFY(backend->isOpen("/dev/input/event1"));
    // The list replaces the former choice, so an empty one removes every tick.
    model->setMonitoredDevices({});
    QVERIFY(model->monitoredDevices().isEmpty());
}

void tst_RawInputModel::describeInput_data()
{
    QTest::addColumn<QByteArray>("devid");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("text");

    // With no flags there is nothing to describe, so the text is empty even though the device is
    // known.
    QTest::newRow("nothing") << devidOf(1, 2) << QString() << 0 << 0 << QString();
    // In these rows the 4 bit of the flags goes with "pressed" or "positive" and the 8 bit with
    // "released" or "negative": 0x2006 has the 4 bit, 0x200A the 8 bit.
    QTest::newRow("mouse x") << devidOf(1, 2) << QString() << 0 << 0x2006 << "X+ positive @ Rodent";
    QTest::newRow("mouse y-") << devidOf(1, 2) << QString() << 1 << 0x200A << "Y- negative @ Rodent";
    QTest::newRow("key released") << devidOf(0, 1) << QString() << 0x1E0041 << 0x1009 << "A released @ Board";
    // For a device the model doesn't list, the control id stands in for the input's name and the
    // device id for the device's.
    QTest::newRow("unknown device") << QByteArray("ff:ee") << "ff:ee.7" << 7 << 0x0005 << "ff:ee.7 pressed @ ff:ee";
}

void tst_RawInputModel::describeInput()
{
    QFETCH(QByteArray, devid);
    QFETCH(QString, control);
    QFETCH(int, item);
    QFETCH(int, flags);
    QFETCH(QString, text);
    // The value is 0 in each row, so the text has to come from the ids, the item and the flags.
    QCOMPARE(AppRawInput::instance()->describeInput(devid, control, item, 0, flags), text);
}

void tst_RawInputModel::crossThreadPriority()
{
    AppRawInput* model = AppRawInput::instance();
    InputRecorder recorder(model);
    OrderFilter order;
    model->installEventFilter(&order);
    RawInputDevice device;
    device.devid = "kbd";
    // An ordinary message first, then an input from another thread.
    QCoreApplication::postEvent(model, new ProbeEvent, 0);
    // The lambda holds the device by reference, so the thread must have ended before the device
    // goes out of scope; wait() sees to that.
    QThread* thread = QThread::create([&device] { device.postInput(3, 0xFFFF, 0x1005); });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    // No events have been processed since the post, so the input must still be in the queue.
    QVERIFY(recorder.inputs.isEmpty());
    // Delivers what is queued for the model alone, higher priorities first and equal ones in
    // posting order.
    QCoreApplication::sendPostedEvents(model);
    QCOMPARE(order.types, (QList<int>{EventRawInput::type(), ProbeEvent::type()}));
    QCOMPARE(recorder.inputs, (QList<Input>{{3, 0xFFFF, 0x1005}}));
    QCOMPARE(recorder.controls, QStringList{"kbd.3"});
    // On the model's own thread the input is delivered at once.
    device.postInput(4, 0, 0x1009);
    QCOMPARE(recorder.inputs.size(), 2);
    model->removeEventFilter(&order);
}

void tst_RawInputModel::noModelDropsInput()
{
    AppRawInput::destroyInstance();
    QVERIFY(!AppRawInput::instance());
    // The receiver must go with the model, or later inputs would be posted to an object that no
    // longer exists.
    QVERIFY(!VxCallback::rawInputReceiver());
    RawInputDevice device;
    device.devid = "kbd";
    // Both ways are tried with no model: the direct one on this thread, and the queued one from
    // another.
    device.postInput(3, 0xFFFF, 0x1005);
    QThread* thread = QThread::create([&device] { device.postInput(3, 0xFFFF, 0x1005); });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    QCoreApplication::processEvents();
    // A new model starts without anything queued.
    makeModel();
    InputRecorder recorder(AppRawInput::instance());
    QCoreApplication::processEvents();
    // An input kept back from before would reach the new model here.
    QVERIFY(recorder.inputs.isEmpty());
}

void tst_RawInputModel::boundObjectsGetOwnCopies()
{
    AppRawInput* model = AppRawInput::instance();
    RawInputDevice device;
    device.devid = "kbd";
    // The same device id, item and flags as the input posted below, so the two bound objects wait
    // for exactly that control.
    const QString control = RawInputDevice::controlId("kbd", 0x1E0041, 0x1005);
    AppObject first;
    first.init();
    AppObject second;
    second.init();
    AppObject unbound;
    unbound.init();
    TwinRecorder firstTwin(first.id);
    TwinRecorder secondTwin(second.id);
    TwinRecorder unboundTwin(unbound.id);
    restored(&first, QStringLiteral("Key"), VX_SETUP_INPUTSTATE, QStringLiteral("A pressed"))->extraStr = control;
    restored(&second, QStringLiteral("Key"), VX_SETUP_INPUTSTATE, QStringLiteral("A pressed"))->extraStr = control;
    // Bound to another control of the same device, so this object shows that the device alone is
    // not enough for a match.
    restored(&unbound, QStringLiteral("Key"), VX_SETUP_INPUTSTATE, QString())->extraStr = QStringLiteral("kbd.2");

    QThread* thread = QThread::create([&device] { device.postInput(0x1E0041, 0xFFFF, 0x1005); });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    // Two steps: the first hands the queued input to the model, and the second delivers whatever
    // the model posted to the objects in turn.
    QCoreApplication::sendPostedEvents(model);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(firstTwin.inputs.size(), 1);
    QCOMPARE(secondTwin.inputs.size(), 1);
    QVERIFY(unboundTwin.inputs.isEmpty());
    QCOMPARE(firstTwin.inputs.first()->id, int(first.id));
    QCOMPARE(secondTwin.inputs.first()->id, int(second.id));
    // Each recipient has an event of its own, carrying its own id, so neither depends on how long
    // the other keeps its copy.
    QVERIFY(firstTwin.inputs.first() != secondTwin.inputs.first());
    QCOMPARE(secondTwin.inputs.first()->control, control);
    QCOMPARE(secondTwin.inputs.first()->val, 0xFFFF);
    firstTwin.forget();
    secondTwin.forget();
    first.term();
    second.term();
    unbound.term();
}

void tst_RawInputModel::pluginInputReachesModel()
{
    AppRawInput* model = AppRawInput::instance();
    QCOMPARE(VxCallback::rawInputReceiver(), static_cast<QObject*>(model));
    InputRecorder recorder(model);
    // Posted without a RawInputDevice, as a plugin's input would be. The queue takes ownership of
    // the event, so it must be created with new.
    QCoreApplication::postEvent(VxCallback::rawInputReceiver(),
                                new EventRawInput(77, "BW", QStringLiteral("Soft1"), 0, 0xFFFF, 0x0005),
                                EventRawInput::priority());
    QCoreApplication::sendPostedEvents(model);
    // The control text arrives as it was given; it isn't rebuilt from the device id and item.
    QCOMPARE(recorder.controls, QStringList{"Soft1"});
    QCOMPARE(recorder.devids, QList<QByteArray>{"BW"});
}

namespace {

// Runs inside the dialog's event loop: delivers inputs, then acts.
void drive(AppRawInputDialog& dialog, const std::function<void()>& act)
{
    // Must be called before exec(), which blocks: the timer fires only once the dialog's own loop
    // runs. The function is copied because the caller's object is gone by then, and the dialog as
    // context drops the call if it is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        QTRY_VERIFY(dialog.isVisible());
        act();
    });
}

// Sends a key of the scripted keyboard straight to the model without queueing, so the dialog has
// dealt with it on return. Flags 0x1005 have the 4 bit and give the value 0xFFFF; 0x1009 lack it
// and give 0.
void press(int item, int flags)
{
    EventRawInput e(0, devidOf(0, 1), RawInputDevice::controlId(devidOf(0, 1), item, flags), item,
                    (flags & 0x4) ? 0xFFFF : 0, flags);
    AppRawInput::instance()->dispatchRawInput(&e);
}

} // namespace

void tst_RawInputModel::dialogPicksEntry()
{
    AppRawInputDialog dialog(true, nullptr, Qt::WindowFlags());
    drive(dialog, [&dialog] {
        // A key pressed twice offers its pressed and released entries once each.
        for (int i = 0; i < 2; ++i) {
            press(0x1E0041, 0x1005);
            press(0x1E0041, 0x1009);
        }
        // Four inputs, but only two different descriptions.
        QCOMPARE(dialog.list->count(), 2);
        // Entries stand in the order they first came in: row 0 is pressed, row 1 released.
        dialog.list->setCurrentRow(1);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.text, QStringLiteral("A released @ Board"));
    QCOMPARE(dialog.control, QString::fromLatin1(devidOf(0, 1)) + QStringLiteral(".1e0041"));
    QCOMPARE(dialog.flags, 0x1009);
    QCOMPARE(dialog.list->item(0)->text(), QStringLiteral("A pressed @ Board"));
    // Each entry keeps its flags under Qt::UserRole, since its text alone doesn't hold them.
    QCOMPARE(dialog.list->item(0)->data(Qt::UserRole).toInt(), 0x1005);
}

void tst_RawInputModel::dialogAcceptWithoutEntry()
{
    AppRawInputDialog dialog(true, nullptr, Qt::WindowFlags());
    // Old values are set on purpose, to see that accepting without a selection clears them.
    dialog.control = QStringLiteral("old");
    dialog.flags = 5;
    drive(dialog, [&dialog] {
        press(0x1E0041, 0x1005);
        // Drops the selection, so that an entry exists but none is current.
        dialog.list->setCurrentRow(-1);
        dialog.accept();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // Never a description without its control.
    QVERIFY(dialog.text.isEmpty());
    QVERIFY(dialog.control.isEmpty());
    QCOMPARE(dialog.flags, 0);
}

void tst_RawInputModel::dialogCancel()
{
    AppRawInputDialog dialog(true, nullptr, Qt::WindowFlags());
    drive(dialog, [&dialog] {
        press(0x1E0041, 0x1005);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // The dialog no longer listens once it has returned.
    press(0x300042, 0x1005);
    // The second key differs from the first: 0x30 is KEY_B's code 48, and 0x42 the letter B. A
    // dialog still listening would have added another entry.
    QCOMPARE(dialog.list->count(), 1);
}

void tst_RawInputModel::dialogWithoutModel()
{
    AppRawInput::destroyInstance();
    AppRawInputDialog dialog(true, nullptr, Qt::WindowFlags());
    drive(dialog, [&dialog] {
        // With no model to dispatch anything, the dialog's handler is called directly; the input
        // must add no entry.
        dialog.rawInput("kbd", QStringLiteral("kbd.1"), 1, 0xFFFF, 0x1005);
        QCOMPARE(dialog.list->count(), 0);
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(dialog.text.isEmpty());
    QVERIFY(dialog.control.isEmpty());
    QCOMPARE(dialog.flags, 0);
}

void tst_RawInputModel::chooserSeam()
{
    // While a chooser is set, choose() returns its result and opens no dialog, so code that calls
    // it can be tested without a user.
    AppRawInputDialog::setChooser([] {
        AppRawInputDialog::Choice c;
        c.accepted = true;
        c.text = QStringLiteral("G1 pressed @ Pad");
        c.control = QStringLiteral("pad.1");
        c.flags = 0x8005;
        return c;
    });
    const AppRawInputDialog::Choice c = AppRawInputDialog::choose();
    QVERIFY(c.accepted);
    QCOMPARE(c.control, QStringLiteral("pad.1"));
    // An empty chooser brings the real dialog back.
    AppRawInputDialog::setChooser({});
    // The real dialog again, closed from inside its loop.
    QTimer::singleShot(0, [] {
        QTRY_VERIFY(qobject_cast<AppRawInputDialog*>(QApplication::activeModalWidget()));
        // choose() makes its dialog itself, so the test reaches it as the active modal widget.
        // Closing it counts as cancelling.
        QApplication::activeModalWidget()->close();
    });
    QVERIFY(!AppRawInputDialog::choose().accepted);
}

QTEST_MAIN(tst_RawInputModel)
#include "tst_rawinputmodel.moc"
