#ifndef UPDATEARCHIVE_H
#define UPDATEARCHIVE_H

#include <QString>

#include "ZipArchive.h"

class NoFollowSaveFile;

// A downloaded zip archive on its way to being unpacked, in the steps
// that a plug-in update and a program package share: the download takes
// its name, the archive opens with the sizes its entries declare checked,
// and its entries are placed in a folder, refused ones told. Past the
// first few, entries skipped are counted rather than each logged: an
// archive of very many would flood the log. Used on one thread at a time.
class UpdateArchive
{
public:
    // Flushes the download and gives it its name; false, and told, when
    // not all of it was written.
    static bool commit(NoFollowSaveFile& download, const QString& path);

    // Opens the archive; false when it did not open (zip().errorString()
    // says why) or its sizes pass the limits (problem says how, told).
    bool open(const QString& path, qint64 maxEntry, qint64 maxTotal, QString* problem);
    // Where the entry goes below folder; empty when it may not go there,
    // which is told as long as tell() allows.
    QString target(int index, const QString& folder);
    // Counts one more skipped entry; true while it is still to be told.
    bool tell();
    // The skipped entries that were not told.
    int untold() const { return skipped_ > Told ? skipped_ - Told : 0; }

    ZipArchive& zip() { return zip_; }

private:
    static constexpr int Told = 10;

    ZipArchive zip_;
    int skipped_ = 0;
};

#endif // UPDATEARCHIVE_H
