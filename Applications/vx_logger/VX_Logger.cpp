#include "VX_Logger.h"
#include "VX_LoggerEvent.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Never destroyed: threads may still log while the process exits.
QMutex& loggerMutex()
{
    static QMutex* mutex = new QMutex;
    return *mutex;
}
VX_Logger* currentLogger = nullptr;                // guarded by loggerMutex()
// The lines for the parent since its message was posted; never destroyed,
// like the lock.
VX_LoggerEvent::Lines& paneLines()         // guarded by loggerMutex()
{
    static auto* lines = new VX_LoggerEvent::Lines;
    return *lines;
}
// Set under the lock when a message is posted; cleared when it is read, or
// when it is deleted unread.
std::atomic<bool> paneMessagePosted{false};
std::atomic<QtMessageHandler> previousHandler{nullptr};

const char* typeTag(int type)
{
    switch (type) {
    case QtDebugMsg:    return "D..";
    case QtWarningMsg:  return ".W.";
    case QtCriticalMsg: return "..E";
    case QtFatalMsg:    return "***";
    default:            return "???";
    }
}

} // namespace

VX_Logger::VX_Logger(const QString& appName, QObject* parent)
    : QObject(parent)
{
    loggerMutex().lock();
    appName_ = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    QDir dir(logPath());
    logFolder_ = dir.absolutePath();
    dir.mkpath(logFolder_);
    // One pass, so a "%" in the folder or the name is taken literally.
    const QString started = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    logFilePath_ = QStringLiteral("%1/%2-%3.log").arg(logFolder_, appName_, started).toLocal8Bit();
    line_.reserve(256); // reserved: emptying it keeps the buffer
    currentLogger = this;
    loggerMutex().unlock();

    previousHandler.store(qInstallMessageHandler(&VX_Logger::messageHandler));
}

VX_Logger::~VX_Logger()
{
    qInstallMessageHandler(previousHandler.exchange(nullptr));
    loggerMutex().lock();
    currentLogger = nullptr;
    loggerMutex().unlock();
}

VX_Logger* VX_Logger::lock()
{
    if (loggerMutex().tryLock(1000)) {
        if (currentLogger)
            return currentLogger;
        loggerMutex().unlock();
        return nullptr;
    }
    if (QtMessageHandler prev = previousHandler.load())
        prev(QtCriticalMsg, QMessageLogContext(), QStringLiteral("VX_Logger::lock() failed to aquire mutex"));
    return nullptr;
}

void VX_Logger::unlock()
{
    loggerMutex().unlock();
}

VX_LoggerEvent::Lines VX_Logger::takePaneLines()
{
    VX_LoggerEvent::Lines lines;
    loggerMutex().lock();
    lines.swap(paneLines());
    paneMessagePosted.store(false);
    loggerMutex().unlock();
    return lines;
}

void VX_Logger::paneMessageGone()
{
    paneMessagePosted.store(false);
    // Its lines went with its receiver. The lock may be held here by the
    // handler itself, when posting deleted the message at once: the lines
    // then go with the next message.
    if (loggerMutex().tryLock()) {
        paneLines().clear();
        loggerMutex().unlock();
    }
}

QString VX_Logger::fileName() const
{
    return QString::fromLocal8Bit(logFilePath_);
}

QString VX_Logger::dataPath()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    return docs + QStringLiteral("/Vistrum");
}

QString VX_Logger::logPath()
{
    return dataPath() + QStringLiteral("/logs");
}

QString VX_Logger::systemErrorText(int code)
{
    // The system has no text for codes it does not know.
    if (!strerrordesc_np(code))
        return QString();
    char buffer[512];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text).trimmed();
}

const QLoggingCategory& VX_Logger::markup()
{
    static const QLoggingCategory category("vistrum.markup");
    return category;
}

namespace {

// What the reader of the file sees of a markup line: the tags left out, the
// five entities the escaping makes turned back (any other, such as
// "&nbsp;", stays as written). The tags go first, so an entity split by a
// tag is read whole.
QString withoutMarkup(const QString& text)
{
    static const struct {
        QLatin1String entity;
        QChar character;
    } entities[] = {{QLatin1String("&lt;"), QLatin1Char('<')},
                    {QLatin1String("&gt;"), QLatin1Char('>')},
                    {QLatin1String("&quot;"), QLatin1Char('"')},
                    {QLatin1String("&#39;"), QLatin1Char('\'')},
                    {QLatin1String("&amp;"), QLatin1Char('&')}};
    const QChar* p = text.constData();
    const int n = text.size();
    QString out(n, Qt::Uninitialized);
    QChar* o = out.data();
    int made = 0;
    bool entity = false;
    for (int i = 0; i < n; ++i) {
        if (p[i] == QLatin1Char('<')) {
            int end = i + 1;
            while (end < n && p[end] != QLatin1Char('>'))
                ++end;
            if (end < n) {
                i = end;
                continue;
            }
        }
        entity = entity || p[i] == QLatin1Char('&');
        o[made++] = p[i];
    }
    if (entity) {
        const int m = made;
        made = 0;
        for (int i = 0; i < m; ++i) {
            if (o[i] == QLatin1Char('&')) {
                bool found = false;
                for (const auto& e : entities) {
                    const int len = e.entity.size();
                    if (len <= m - i && QStringView(o + i, len) == e.entity) {
                        o[made++] = e.character;
                        i += len - 1;
                        found = true;
                        break;
                    }
                }
                if (found)
                    continue;
            }
            o[made++] = o[i];
        }
    }
    out.truncate(made);
    return out;
}

bool isMarkup(const QMessageLogContext& context)
{
    const char* name = VX_Logger::markup().categoryName();
    return context.category && (context.category == name || std::strcmp(context.category, name) == 0);
}

} // namespace

void VX_Logger::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const bool markup = isMarkup(context);
    const QString plain = markup ? withoutMarkup(text) : text;
    QtMessageHandler prev = previousHandler.load();
    if (prev == &VX_Logger::messageHandler) {
        // A second logger replaced the first: calling it would write the line twice.
        previousHandler.compare_exchange_strong(prev, nullptr);
    } else if (prev) {
        prev(type, context, plain);
    }

    VX_Logger* logger = lock();
    if (!logger)
        return;
    const qint64 now = static_cast<qint64>(std::time(nullptr));
    logger->writeLine(now, type, plain);
    if (QObject* target = logger->parent()) {
        try {
            paneLines().push_back(VX_LoggerEvent::Line{int(now), int(type), text, markup});
            // While a message waits for the parent, it takes this line too.
            if (!paneMessagePosted.load()) {
                auto* message = new VX_LoggerEvent(int(now), int(type), text, markup);
                message->queued_ = true;
                paneMessagePosted.store(true);
                QCoreApplication::postEvent(target, message, VX_LoggerEvent::priority());
            }
        } catch (...) {
            paneMessagePosted.store(false);
            logger->writeLine(now, QtFatalMsg, QStringLiteral("new VX_LoggerEvent() caused exception"));
        }
    }
    unlock();
}

void VX_Logger::writeLine(qint64 when, int type, const QString& text)
{
    if (when == 0 || text.isEmpty())
        return;
    if (when != stampTime_ || stamp_.isEmpty()) {
        const std::time_t t = static_cast<std::time_t>(when);
        struct tm local;
        if (!localtime_r(&t, &local))
            return;
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d | ", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (n <= 0 || n >= int(sizeof buffer))
            return;
        stamp_ = QByteArray(buffer, n);
        stampTime_ = when;
    }
    if (!file_.isOpen()) {
        // Created by the first line; a file that cannot be opened is tried
        // again at the next line.
        file_.setFileName(QString::fromLocal8Bit(logFilePath_));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
    }
    line_.resize(0);
    line_ += stamp_;
    line_ += typeTag(type);
    line_ += " | ";
    line_ += text.toLocal8Bit();
    line_ += '\n';
    // One write per line: lines of other threads never land inside it.
    file_.write(line_);
}
