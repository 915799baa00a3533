#ifndef WEBTESTZIP_H
#define WEBTESTZIP_H

#include <QByteArray>
#include <QFile>
#include <QList>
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
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return QByteArray();
    }
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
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
