#ifndef WEBTESTZIP_H
#define WEBTESTZIP_H

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

// Real zip archives for the tests, made with libzip: entries stored
// (uncompressed) so a test can find and damage an entry's bytes.
struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    bool link = false;
    // Unix mode bits as stored in the entry's external attributes (type
    // bits included or not), when not negative.
    int mode = -1;
};

inline QByteArray makeZip(const QList<ZipEntry>& entries)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("t.zip")));
    int error = 0;
    zip_t* za = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return QByteArray();
    for (const ZipEntry& e : entries) {
        zip_source_t* src = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t index = zip_file_add(za, e.name.constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            continue;
        }
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
        if (e.link)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
        else if (e.mode >= 0)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(e.mode) << 16);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return QByteArray();
    }
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

namespace webtestzip {

struct Zeros
{
    qint64 size;
    qint64 at;
};

inline zip_int64_t zeros(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    Zeros* z = static_cast<Zeros*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        z->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = qMin<zip_uint64_t>(len, zip_uint64_t(z->size - z->at));
        memset(data, 0, n);
        z->at += qint64(n);
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = zip_uint64_t(z->size);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
        delete z;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace webtestzip

// A small archive whose entries unpack to a lot of zeros: the given
// entries first, as they are, then deflated entries of so many zeros each.
inline QByteArray makeZeroBomb(const QList<QPair<QByteArray, qint64>>& zeroEntries, const QList<ZipEntry>& before = {})
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("b.zip")));
    int error = 0;
    zip_t* za = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return QByteArray();
    for (const ZipEntry& e : before) {
        zip_source_t* src = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (zip_file_add(za, e.name.constData(), src, ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(src);
    }
    for (const auto& z : zeroEntries) {
        zip_source_t* src = zip_source_function(za, &webtestzip::zeros, new webtestzip::Zeros{z.second, 0});
        const zip_int64_t index = zip_file_add(za, z.first.constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            zip_source_free(src);
        else
            zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return QByteArray();
    }
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline QByteArray makeZeroBomb(const QByteArray& name, qint64 size, const QList<ZipEntry>& before = {})
{
    return makeZeroBomb(QList<QPair<QByteArray, qint64>>{qMakePair(name, size)}, before);
}

// The archive with every entry's uncompressed size set to declared in its
// local and central headers (sizes below 4 GiB): it unpacks to more than
// it says.
inline QByteArray declareSize(QByteArray zip, quint32 declared)
{
    auto put = [&zip, declared](int at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((declared >> (8 * i)) & 0xff);
    };
    for (int at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4))
        put(at + 22);
    for (int at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4))
        put(at + 24);
    return zip;
}

// The archive with one byte of the entry data changed (its checksum fails).
inline QByteArray damageEntry(QByteArray zip, const QByteArray& data)
{
    const int at = zip.indexOf(data);
    if (at >= 0)
        zip[at + data.size() / 2] = char(zip[at + data.size() / 2] ^ 0x5a);
    return zip;
}

#endif // WEBTESTZIP_H
