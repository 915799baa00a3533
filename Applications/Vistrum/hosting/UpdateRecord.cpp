/*
 * Turns the record of a plug-in update into five key=value lines and back. text() writes the keys
 * in a fixed order; parse() takes them in any order, but only as a full set, and hands out a
 * result once every line has passed.
 */
#include "UpdateRecord.h"

#include <QList>

namespace {

QString stageName(UpdateRecord::Stage stage)
{
    switch (stage) {
    case UpdateRecord::Stage::Deferred:
        return QStringLiteral("deferred");
    case UpdateRecord::Stage::Probation:
        return QStringLiteral("probation");
    case UpdateRecord::Stage::Starting:
        break;
    }
    return QStringLiteral("starting");
}

} // namespace

QByteArray UpdateRecord::text() const
{
    // A line break in the message would start a line of its own, which parse() refuses. 1000
    // UTF-16 units are at most 3000 bytes of UTF-8, which keeps the record below sizeLimit.
    QString oneLine = failure.left(1000);
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The three texts go in by one arg() call, so a "%4" inside the failure text stays as it is.
    return QStringLiteral("revision=%1\nrestores=%2\ndigest=%3\nstage=%4\nfailure=%5\n")
        .arg(revision)
        .arg(restores)
        .arg(QString::fromLatin1(digest.toHex()),
             stageName(stage), oneLine)
        .toUtf8();
}

bool UpdateRecord::parse(const QByteArray& text, UpdateRecord* record)
{
    if (text.size() > sizeLimit || !text.endsWith('\n'))
        return false;
    UpdateRecord r;
    int seen = 0;
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    for (const QByteArray& line : lines) {
        const int eq = line.indexOf('=');
        // Only the first '=' splits, so the failure text may hold more of them.
        if (eq <= 0)
            return false;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        int bit = 0;
        bool ok = true;
        if (key == "revision") {
            bit = 1;
            r.revision = value.toInt(&ok);
            ok = ok && r.revision > 0;
        } else if (key == "restores") {
            bit = 2;
            r.restores = value.toInt(&ok);
            ok = ok && r.restores >= 0;
        } else if (key == "digest") {
            bit = 4;
            r.digest = QByteArray::fromHex(value);
            // fromHex() skips characters that are not hex; turning the bytes back exposes them,
            // and upper case too.
            ok = r.digest.size() == 20 && r.digest.toHex() == value;
        } else if (key == "stage") {
            bit = 8;
            ok = value == "starting" || value == "deferred" || value == "probation";
            r.stage = value == "deferred"    ? Stage::Deferred
                      : value == "probation" ? Stage::Probation
                                             : Stage::Starting;
        } else if (key == "failure") {
            bit = 16;
            r.failure = QString::fromUtf8(value);
        }
        // Each key once, and only these.
        if (!ok || bit == 0 || (seen & bit))
            return false;
        seen |= bit;
    }
    // 1 + 2 + 4 + 8 + 16: all five keys were there.
    if (seen != 31)
        return false;
    *record = r;
    return true;
}
