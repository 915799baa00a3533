/*
 * Holds the load-logging flag, passes layout changes on to the host and measures time spans that
 * fit an int.
 */
#include "AppGlobals.h"

#include "CoreHost.h"

#include <QDateTime>

#include <limits>

std::atomic<bool> verboseLoadLogging{false};

void markLayoutModified()
{
    if (CoreHost* host = coreHost())
        host->setLayoutModified();
}

int msecsBetween(const QDateTime& from, const QDateTime& to)
{
    if (!to.isValid())
        return std::numeric_limits<int>::max();
    // 64 bits: an int sum overflows for spans beyond about 24.8 days.
    const qint64 span = qint64(from.date().daysTo(to.date())) * 86400000
                        + qint64(from.time().msecsTo(to.time()));
    // Thirty days are 2,592,000,000 ms, above the int maximum of 2,147,483,647, so that maximum is
    // returned.
    if (span > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (span < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(span);
}
