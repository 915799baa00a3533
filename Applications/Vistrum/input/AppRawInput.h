#ifndef APPRAWINPUT_H
#define APPRAWINPUT_H

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "RawInputDevice.h"

class EventRawInput;
class RawInputEngine;

// The program's one input model: the list of input devices (ticked =
// monitored), the receiver of every raw input, and the readable text of an
// input. GUI thread only; inputs from other threads arrive as posted events.
class AppRawInput : public QAbstractListModel
{
    Q_OBJECT

public:
    static void createInstance();
    static void destroyInstance();
    static AppRawInput* instance();
    // Posts an input from any thread to the current model; without one the
    // input is dropped (and deleted). True when posted.
    static bool postToInstance(EventRawInput* event);
    // Where each input goes after it is announced: the objects that listen
    // for inputs live above this layer, which hands its route in once.
    using Route = void (*)(EventRawInput* event);
    static void setRoute(Route route);

    explicit AppRawInput(QObject* parent = nullptr);
    ~AppRawInput() override;

    // Drops every device (and closes their nodes).
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList monitoredDevices() const;
    void setMonitoredDevices(const QStringList& list);

    // Copies of a device's record; a default record for a row or id not known.
    RawInputDevice deviceAt(int row) const;
    RawInputDevice device(const QByteArray& devid) const;
    QString controlName(const QByteArray& devid, const QString& control, int item, int val, int flags) const;
    // "%1 %2 @ %3": the control's name, pressed/released or positive/negative,
    // the device's name; empty when item and flags are both 0.
    QString describeInput(const QByteArray& devid, const QString& control, int item, int val, int flags) const;

    // Announces the input and hands it to the route.
    void dispatchRawInput(EventRawInput* event);

    RawInputEngine* engine() const { return engine_; }
    // For the user: why the last scan found no device.
    QString emptyReason() const;
    bool refreshPending() const { return refreshPending_; }

public slots:
    void refresh();

signals:
    void rawInput(QByteArray devid, QString control, int item, int val, int flags);

protected:
    bool event(QEvent* event) override;

private:
    RawInputEngine* engine_;
    bool refreshPending_ = false;
};

#endif // APPRAWINPUT_H
