#ifndef FUZZINPUT_H
#define FUZZINPUT_H

// Shared by the raw-input harnesses: an input model over no devices that
// every delivered input reaches, each one named and described as the
// program would, and a reader over the fuzzer's bytes.
#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

#include "AppRawInput.h"
#include "RawInputBackend.h"
#include "RawInputDevice.h"
#include "RawInputTestBackend.h"

namespace fuzzinput {

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

inline const RawInputDevice*& currentDevice()
{
    static const RawInputDevice* device = nullptr;
    return device;
}

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    RawInputBackend::setFactory([] { return new RawInputTestBackend; });
    AppRawInput::createInstance();
    QObject::connect(AppRawInput::instance(), &AppRawInput::rawInput,
                     [](QByteArray devid, QString control, int item, int val, int flags) {
                         // Exactly one of button and value on every input.
                         check(((flags & 1) != 0) != ((flags & 2) != 0));
                         if (const RawInputDevice* d = currentDevice())
                             (void)d->controlName(item, val, flags);
                         (void)AppRawInput::instance()->describeInput(devid, control, item, val, flags);
                     });
}

// Takes bytes off the front of the fuzzer's input.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool atEnd() const { return pos_ >= size_; }
    int byte() { return atEnd() ? 0 : data_[pos_++]; }
    QByteArray take(size_t n)
    {
        n = qMin(n, size_ - pos_);
        QByteArray b(reinterpret_cast<const char*>(data_ + pos_), int(n));
        pos_ += n;
        return b;
    }
    QByteArray rest() { return take(size_ - pos_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace fuzzinput

#endif // FUZZINPUT_H
