/*
 * Reads zip archives through libzip, from a file or from bytes in memory, and unpacks one entry at
 * a time into a QIODevice. Both ways of opening drop the previous archive and end in openSource(),
 * which leaves either an open archive_ or a reason in error_. The checks on names, target paths
 * and declared sizes are separate queries that extract() does not make, so a caller has to ask
 * them before unpacking.
 */
#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <sys/stat.h>
#include <zip.h>

namespace {

QString libzipError(zip_error_t* error)
{
    // The text belongs to the error object, so it is copied before the caller runs
    // zip_error_fini().
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// Name split at "/" and "\\" (archives made on other systems use either).
QStringList nameParts(const QString& name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Empty parts are kept because entryProblem() knows a folder by them: "dir/" gives "dir" and
    // "".
    return n.split(QLatin1Char('/'), Qt::KeepEmptyParts);
}

// File mode of an entry made on a Unix system; other systems keep no mode.
bool unixMode(zip_t* archive, int index, mode_t* mode)
{
    if (!archive || index < 0)
        return false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, zip_uint64_t(index), 0, &opsys, &attributes) != 0)
        return false;
    // The upper 16 bits hold the mode: attributes of 0x81ED0000 give 0x81ED, octal 100755, a
    // regular file its owner may run.
    if (opsys != ZIP_OPSYS_UNIX)
        return false;
    *mode = (attributes >> 16) & 0xffff;
    return true;
}

// libzip refuses an archive with two entries of one name without naming
// it: read without that check, the second of them is the one whose name
// leads to an earlier index.
QString duplicateProblem(zip_source_t* source)
{
    QString problem = QStringLiteral("two of its entries have the same name");
    zip_error_t error;
    zip_error_init(&error);
    // One reference more, since an archive that opens takes one over and zip_discard() drops it;
    // if opening fails, it is given back by hand. The caller's own reference survives either way.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return problem;
    }
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
        if (name && zip_name_locate(archive, name, 0) != i) {
            problem = QStringLiteral("it holds two entries named \"%1\"").arg(QString::fromUtf8(name));
            break;
        }
    }
    zip_discard(archive);
    return problem;
}

} // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    close();
}

bool ZipArchive::open(const QString& path)
{
    // The old archive is gone even if the new one fails to open. A path that does not exist has
    // size 0 too and gets the same message as an empty file.
    close();
    // libzip takes empty input for an empty archive; a download of no
    // bytes is no archive.
    if (QFileInfo(path).size() == 0) {
        error_ = QStringLiteral("not a zip archive");
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(QFile::encodeName(path).constData(), 0, -1, &error);
    if (!source) {
        error_ = libzipError(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    return openSource(source);
}

bool ZipArchive::openData(const QByteArray& data)
{
    close();
    if (data.isEmpty()) {
        error_ = QStringLiteral("not a zip archive");
        return false;
    }
    // libzip reads from this buffer without copying or owning it (the 0 passed as its free flag),
    // so data_ has to stay unchanged for as long as the archive is open.
    data_ = data;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data_.constData(), zip_uint64_t(data_.size()), 0, &error);
    if (!source) {
        error_ = libzipError(&error);
        zip_error_fini(&error);
        data_.clear();
        return false;
    }
    zip_error_fini(&error);
    return openSource(source);
}

bool ZipArchive::openSource(void* src)
{
    zip_source_t* source = static_cast<zip_source_t*>(src);
    zip_error_t error;
    zip_error_init(&error);
    // The source outlives a failed open, to be read again for the name a
    // refusal of two entries of one name is about.
    zip_source_keep(source);
    archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive_) {
        error_ = zip_error_code_zip(&error) == ZIP_ER_EXISTS ? duplicateProblem(source) : libzipError(&error);
        // Gives back the reference a successful open would have taken over; the call at the end
        // drops the one this function was handed.
        zip_source_free(source);
        data_.clear();
    } else {
        error_.clear();
    }
    zip_error_fini(&error);
    zip_source_free(source);
    return archive_ != nullptr;
}

void ZipArchive::close()
{
    // Discarded before data_ is cleared, as an archive opened from memory still points into it.
    // error_ is left alone, so the last reason outlives closing.
    if (archive_)
        zip_discard(archive_);
    archive_ = nullptr;
    data_.clear();
}

int ZipArchive::count() const
{
    if (!archive_)
        return 0;
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    if (n < 0)
        return 0;
    return n > 0x7fffffff ? 0x7fffffff : int(n);
}

QString ZipArchive::name(int index) const
{
    if (!archive_ || index < 0)
        return QString();
    const char* n = zip_get_name(archive_, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    return n ? QString::fromUtf8(n) : QString();
}

qint64 ZipArchive::size(int index) const
{
    if (!archive_ || index < 0)
        return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    // Without the valid bit st.size means nothing; -1 tells callers the size is unknown, as it
    // does for one beyond qint64.
    if (zip_stat_index(archive_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    return st.size > zip_uint64_t(INT64_MAX) ? -1 : qint64(st.size);
}

bool ZipArchive::isLink(int index) const
{
    mode_t mode = 0;
    return unixMode(archive_, index, &mode) && S_ISLNK(mode);
}

// A folder with mode 040755 gives false although its execute bit is set; a bare 0755 gives true.
bool ZipArchive::isOwnerExecutable(int index) const
{
    mode_t mode = 0;
    // Some archivers store the permission bits without the file type;
    // unzip takes those entries for regular files, and so does this.
    return unixMode(archive_, index, &mode) && (S_ISREG(mode) || (mode & S_IFMT) == 0) && (mode & S_IXUSR);
}

QString ZipArchive::entryProblem(int index) const
{
    const QString n = name(index);
    if (n.isEmpty())
        return QStringLiteral("unreadable entry");
    if (n.startsWith(QLatin1Char('/')) || n.startsWith(QLatin1Char('\\'))
        || (n.size() > 1 && n.at(1) == QLatin1Char(':')))
        return QStringLiteral("absolute name");
    const QStringList parts = nameParts(n);
    // Only a whole part counts: "a/../b" and "a\..\b" are refused, "a..b" is not.
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("name leaves the folder");
    if (parts.last().isEmpty() || parts.last() == QLatin1String("."))
        return QStringLiteral("folder entry");
    if (isLink(index))
        return QStringLiteral("link");
    return QString();
}

QString ZipArchive::targetPath(int index, const QString& folder, QString* problem) const
{
    QString why = entryProblem(index);
    QString target;
    if (why.isEmpty()) {
        // Both paths are compared in canonical form, so a link inside the folder that leads
        // elsewhere is seen through. A path that does not exist has no canonical form, so the
        // entry's parent folder must have been made beforehand.
        const QString base = QFileInfo(folder).canonicalFilePath();
        QStringList parts = nameParts(name(index));
        parts.removeAll(QString());
        parts.removeAll(QStringLiteral("."));
        // There is a last part to take, because entryProblem() has refused names ending in an
        // empty part or ".". For "sub//./a.txt" this leaves "sub" as the parent and "a.txt" as the
        // file.
        const QString fileName = parts.takeLast();
        const QString parent = QDir(folder).absoluteFilePath(parts.join(QLatin1Char('/')));
        const QString parentCanonical = QFileInfo(parent).canonicalFilePath();
        if (base.isEmpty())
            why = QStringLiteral("no target folder");
        else if (parentCanonical.isEmpty() || !QFileInfo(parentCanonical).isDir())
            why = QStringLiteral("folder does not exist");
        else if (parentCanonical != base && !parentCanonical.startsWith(base + QLatin1Char('/')))
            why = QStringLiteral("entry outside the target folder");
        else
            target = parentCanonical + QLatin1Char('/') + fileName;
    }
    // Exactly one of the reason and the returned path is empty.
    if (problem)
        *problem = why;
    return target;
}

// Judges by declared sizes alone; extract() holds the real data to them. Both limits are
// inclusive: with 10 per entry and 15 in total, two entries of 8 pass the first and fail the
// second at 16.
QString ZipArchive::sizeProblem(qint64 maxEntry, qint64 maxTotal) const
{
    qint64 total = 0;
    for (int i = 0; i < count(); ++i) {
        const qint64 n = size(i);
        if (n < 0)
            return QStringLiteral("entry %1 declares no size").arg(i);
        if (n > maxEntry)
            return QStringLiteral("entry \"%1\" unpacks to %2 bytes, more than the limit of %3")
                .arg(name(i)).arg(n).arg(maxEntry);
        total += n;
        if (total > maxTotal)
            return QStringLiteral("the entries unpack to more than the limit of %1 bytes").arg(maxTotal);
    }
    return QString();
}

// After a failure out may already hold part of the entry, which the caller has to throw away.
// error_ is not cleared on success, so it counts only when this returns false.
bool ZipArchive::extract(int index, QIODevice* out, qint64 maxBytes, const std::atomic_bool* stop)
{
    if (!archive_ || index < 0 || !out) {
        error_ = QStringLiteral("no archive");
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive_, zip_uint64_t(index), 0);
    if (!file) {
        error_ = QString::fromLocal8Bit(zip_strerror(archive_));
        return false;
    }
    const qint64 expected = size(index);
    // The smaller of the known bounds applies: 100 declared with maxBytes 40 allows 40, and a
    // negative maxBytes leaves 100. If neither is known, allowed stays negative and nothing is
    // capped.
    qint64 allowed = expected;
    if (maxBytes >= 0 && (allowed < 0 || maxBytes < allowed))
        allowed = maxBytes;
    qint64 total = 0;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            error_ = QString::fromLocal8Bit(zip_file_strerror(file));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Looked at once per chunk, so a stop takes effect within 64 KiB of data.
        if (stop && stop->load()) {
            error_ = QStringLiteral("stopped");
            ok = false;
            break;
        }
        // Checked before writing, so out never receives more than allowed.
        if (allowed >= 0 && total + qint64(n) > allowed) {
            error_ = allowed == expected ? QStringLiteral("entry larger than the archive declares")
                                         : QStringLiteral("entry larger than the limit of %1 bytes").arg(allowed);
            ok = false;
            break;
        }
        if (out->write(buffer, qint64(n)) != qint64(n)) {
            error_ = out->errorString();
            ok = false;
            break;
        }
        total += qint64(n);
    }
    zip_fclose(file);
    // Catches an entry that ends early, which the loop takes for a normal end.
    if (ok && expected >= 0 && total != expected) {
        error_ = QStringLiteral("entry size differs from the archive's");
        ok = false;
    }
    return ok;
}
