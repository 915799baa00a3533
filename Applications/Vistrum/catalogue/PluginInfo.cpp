#include "PluginInfo.h"

#include "HostFit.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QVector>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace {

const unsigned char kMarkerBytes[VX_SIGNATURE_MARKER_SIZE] = { VX_SIGNATURE_MARKER_BYTES };
const char* const kMarker = reinterpret_cast<const char*>(kMarkerBytes);
const int kAreaSize = VX_SIGNATURE_AREA_SIZE;
const int kDigestOffset = VX_SIGNATURE_MARKER_SIZE;
const int kSizeOffset = VX_SIGNATURE_MARKER_SIZE + VX_SIGNATURE_DIGEST_SIZE;
const int kMaxXmlDeclDistance = 256;
// The XML warning quotes this many bytes from where the reader stopped.
const int kNearBytes = 20;

const QByteArray kMarkerNeedle(kMarker, VX_SIGNATURE_MARKER_SIZE);
const QByteArray kStartTag("<vistrumplugin>");
const QByteArray kEndTag("</vistrumplugin>");
const QByteArray kXmlDecl("<?xml");

// The file is read in pieces of this size, each searched and hashed while
// it is in the cache.
const qint64 kPiece = 256 * 1024;
// Bytes of the piece before that stay in front of the next one: enough for
// a needle across the pieces' border, and for the XML declaration before a
// root start tag that begins the piece.
const int kKeep = kMaxXmlDeclDistance + 16;

qint32 readLe32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<qint32>(quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24);
}

struct DigestFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// UTF-8 text cut at its first NUL.
QString utf8UpToNul(const char* p, int len)
{
    if (len <= 0)
        return QString();
    const void* nul = std::memchr(p, 0, size_t(len));
    if (nul)
        len = int(static_cast<const char*>(nul) - p);
    return QString::fromUtf8(p, len);
}

// The XML reader counts UTF-16 units; the description's positions are
// bytes. Decodes UTF-8 itself so that every unit knows its byte position
// (an invalid byte becomes one U+FFFD).
class Utf8Input
{
public:
    explicit Utf8Input(const QByteArray& bytes)
    {
        const int n = bytes.size();
        const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.constData());
        text.reserve(n);
        byteAt.reserve(n + 1);
        int i = 0;
        while (i < n) {
            const unsigned char c = s[i];
            uint cp = 0;
            int len = 0;
            if (c < 0x80) {
                cp = c;
                len = 1;
            } else if (c >= 0xC2 && c <= 0xDF) {
                cp = c & 0x1F;
                len = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                cp = c & 0x0F;
                len = 3;
            } else if (c >= 0xF0 && c <= 0xF4) {
                cp = c & 0x07;
                len = 4;
            }
            bool ok = len > 0 && i + len <= n;
            for (int k = 1; ok && k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
                ok = false;
            if (!ok) {
                cp = 0xFFFD;
                len = 1;
            }
            if (cp >= 0x10000) {
                text.append(QChar(QChar::highSurrogate(cp)));
                byteAt.append(i);
                text.append(QChar(QChar::lowSurrogate(cp)));
                byteAt.append(i);
            } else {
                text.append(QChar(ushort(cp)));
                byteAt.append(i);
            }
            i += len;
        }
        byteAt.append(n);
    }

    int bytePos(qint64 charOffset) const
    {
        if (charOffset < 0)
            return 0;
        if (charOffset >= byteAt.size())
            return byteAt.last();
        return byteAt.at(int(charOffset));
    }

    QString text;
    QVector<int> byteAt;
};

// Keeps the first two places given.
void note(qint64 (&places)[2], qint64 at)
{
    if (places[0] < 0)
        places[0] = at;
    else if (places[1] < 0)
        places[1] = at;
}

// Notes the first two places of needle that begin at or after from in buf,
// whose first byte is byte bufStart of the file. Overlapping places count.
void notePlaces(const QByteArray& buf, qint64 bufStart, qint64 from, const QByteArray& needle, qint64 (&places)[2])
{
    const char* p = buf.constData() + (from - bufStart);
    const char* const end = buf.constData() + buf.size();
    while (places[1] < 0 && p < end) {
        const void* hit = memmem(p, size_t(end - p), needle.constData(), size_t(needle.size()));
        if (!hit)
            return;
        const char* at = static_cast<const char*>(hit);
        note(places, bufStart + (at - buf.constData()));
        p = at + 1;
    }
}

// The place of an XML declaration that begins before byte limit of the
// file, read again from its start; -1 for none.
qint64 declarationBefore(QFile& file, qint64 limit)
{
    if (!file.seek(0))
        return -1;
    QByteArray buf;
    qint64 bufStart = 0;
    while (bufStart + buf.size() < limit + kXmlDecl.size()) {
        const int keep = qMin(buf.size(), kXmlDecl.size() - 1);
        bufStart += buf.size() - keep;
        const QByteArray piece = file.read(kPiece);
        if (piece.isEmpty())
            break;
        buf = buf.right(keep) + piece;
        const int at = buf.indexOf(kXmlDecl);
        if (at >= 0)
            return bufStart + at < limit ? bufStart + at : -1;
    }
    return -1;
}

// An element's raw text, as bytes of the description: the reader stands on
// its start tag and is moved past the element.
QString rawElementText(const QByteArray& description, const Utf8Input& input, QXmlStreamReader& reader)
{
    const int nameLength = reader.name().toUtf8().size();
    const int first = input.bytePos(reader.characterOffset());
    reader.readElementText(QXmlStreamReader::IncludeChildElements);
    const int second = input.bytePos(reader.characterOffset());
    const int length = (second - first) - (nameLength + 3);
    if (length <= 0 || first >= description.size())
        return QString();
    return utf8UpToNul(description.constData() + first, qMin(length, description.size() - first));
}

} // namespace

// What one pass over a file finds: the first two places of the marker and
// of the two root tags, the last XML declaration close before the first
// root start tag (or, without one, any further back), the bytes of the
// first area and of the description, and the SHA-1 of every byte outside
// the first marker's area. Places are bytes in the file.
struct PluginInfo::FileScan
{
    void run(QFile& file, qint64 size);

    qint64 length = 0; // bytes read
    qint64 marker[2] = {-1, -1};
    qint64 start[2] = {-1, -1};
    qint64 end[2] = {-1, -1};
    qint64 xmlDecl = -1;
    QByteArray area;
    // From the declaration through the first end tag, and the few bytes
    // after it the warning may quote; only kept while the declaration is
    // near enough to the start tag and the end tag comes after it.
    QByteArray description;
    QByteArray digest;

private:
    void scan(const QByteArray& buf, qint64 bufStart, qint64 fresh, bool atEnd);
    void hashTo(const char* buf, qint64 bufStart, qint64 limit);
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_{EVP_MD_CTX_new()};
    qint64 hashed_ = 0; // next byte for the digest
};

// The digest leaves out the first marker's area. While no marker has been
// found, the bytes that could begin one across the piece's end wait.
void PluginInfo::FileScan::hashTo(const char* buf, qint64 bufStart, qint64 limit)
{
    const qint64 area = marker[0];
    while (hashed_ < limit) {
        if (area >= 0 && hashed_ >= area && hashed_ < area + kAreaSize) {
            hashed_ = area + kAreaSize;
            continue;
        }
        const qint64 stop = area >= hashed_ ? qMin(limit, area) : limit;
        EVP_DigestUpdate(ctx_.get(), buf + (hashed_ - bufStart), size_t(stop - hashed_));
        hashed_ = stop;
    }
}

// buf holds bytes from bufStart on; those before fresh were in the last
// piece too.
void PluginInfo::FileScan::scan(const QByteArray& buf, qint64 bufStart, qint64 fresh, bool atEnd)
{
    const qint64 bufEnd = bufStart + buf.size();
    // A needle found here ends at or after fresh.
    const auto from = [&](const QByteArray& needle) { return qMax(bufStart, fresh - needle.size() + 1); };
    notePlaces(buf, bufStart, from(kMarkerNeedle), kMarkerNeedle, marker);
    const bool startSeen = start[0] >= 0;
    notePlaces(buf, bufStart, from(kStartTag), kStartTag, start);
    notePlaces(buf, bufStart, from(kEndTag), kEndTag, end);
    if (!startSeen && start[0] >= 0) {
        // The declaration counts only close before the start tag, where all
        // of it lies in buf. Looking for it only there rather than in every
        // piece saves 15-20 % of the read when the description comes
        // late in the file (plugininfo_bench, 100 KiB and 2 MiB).
        const char* const bufBytes = buf.constData();
        const char* p = bufBytes + (qMax(bufStart, start[0] - kMaxXmlDeclDistance) - bufStart);
        const char* const stop = bufBytes + (start[0] - bufStart);
        while (p < stop) {
            const void* hit = memmem(p, size_t(stop - p), kXmlDecl.constData(), size_t(kXmlDecl.size()));
            if (!hit)
                break;
            xmlDecl = bufStart + (static_cast<const char*>(hit) - bufBytes);
            p = static_cast<const char*>(hit) + 1;
        }
    }

    if (marker[0] >= 0 && area.size() < kAreaSize) {
        const qint64 at = marker[0] + area.size();
        const qint64 to = qMin(bufEnd, marker[0] + kAreaSize);
        if (to > at)
            area.append(buf.constData() + (at - bufStart), int(to - at));
    }
    const bool keepDescription = start[0] >= 0 && xmlDecl >= 0 && start[0] - xmlDecl <= kMaxXmlDeclDistance
                                 && !(end[0] >= 0 && end[0] < start[0]);
    if (keepDescription) {
        const qint64 at = xmlDecl + description.size();
        const qint64 to = end[0] >= 0 ? qMin(bufEnd, end[0] + kEndTag.size() + kNearBytes) : bufEnd;
        if (to > at)
            description.append(buf.constData() + (at - bufStart), int(to - at));
    }

    const bool markerKnown = marker[0] >= 0;
    hashTo(buf.constData(), bufStart,
           atEnd || markerKnown ? bufEnd : qMax(hashed_, bufEnd - VX_SIGNATURE_MARKER_SIZE + 1));
}

// Reads up to size bytes, fewer when reading fails.
void PluginInfo::FileScan::run(QFile& file, qint64 size)
{
    EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr);
    QByteArray buf;
    buf.reserve(int(qMin(size, kPiece) + kKeep));
    qint64 bufStart = 0;
    for (;;) {
        const int keep = qMin(buf.size(), kKeep);
        std::memmove(buf.data(), buf.constData() + buf.size() - keep, size_t(keep));
        bufStart += buf.size() - keep;
        const qint64 want = qMin(kPiece, size - length);
        buf.resize(keep + int(want));
        const qint64 n = want > 0 ? file.read(buf.data() + keep, want) : 0;
        buf.resize(keep + int(qMax<qint64>(n, 0)));
        length += qMax<qint64>(n, 0);
        const bool atEnd = n <= 0 || length == size;
        scan(buf, bufStart, bufStart + keep, atEnd);
        if (atEnd)
            break;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &mdLength);
    digest = QByteArray(reinterpret_cast<const char*>(md), int(mdLength));
    // Without a declaration close before the start tag the file is refused,
    // with a message that tells whether it has one further back. Only then
    // is that looked for.
    if (start[0] >= 0 && xmlDecl < 0 && length == size)
        xmlDecl = declarationBefore(file, start[0]);
}

PluginInfo::PluginInfo(QObject* parent)
    : QObject(parent)
{
}

PluginInfo::~PluginInfo() = default;

PluginInfo& PluginInfo::operator=(const PluginInfo& other)
{
    d_ = other.d_;
    return *this;
}

void PluginInfo::clear()
{
    // The file and the raw texts stay: a new description overwrites the
    // texts it has.
    d_.calculatedHash.clear();
    d_.trustHash.clear();
    d_.id.clear();
    d_.signatureState = NotRead;
    d_.xmlOffset = -1;
    d_.signatureOffset = -1;
    d_.apiMinor = 0;
    d_.apiMajor = 0;
    d_.revision = 0;
    d_.enabled = false;
    std::memset(d_.signatureArea, 0, sizeof(d_.signatureArea));
    d_.elf = ElfImage();
    d_.stamp = Data::Stamp();
}

QString PluginInfo::settingsGroup(const QFileInfo& file)
{
    return QStringLiteral("plugins/") + file.completeBaseName();
}

QByteArray PluginInfo::signatureMarker()
{
    return kMarkerNeedle;
}

QString PluginInfo::read(const QFileInfo& file)
{
    clear();
    d_.fileInfo = file;
    d_.fileInfo.refresh();
    const QString name = d_.fileInfo.fileName();

    if (!d_.fileInfo.exists())
        return tr("file not found: %1").arg(name);

    QFile f(d_.fileInfo.filePath());
    if (!f.open(QIODevice::ReadOnly))
        return tr("failed to open %1: %2").arg(name, f.errorString());
    return readOpen(f);
}

QString PluginInfo::read(int fd, const QFileInfo& file)
{
    clear();
    d_.fileInfo = file;
    QFile f;
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !f.seek(0))
        return tr("failed to open %1: %2").arg(file.fileName(), f.errorString());
    return readOpen(f);
}

PluginInfo::Data::Stamp PluginInfo::stampOf(int fd)
{
    Data::Stamp stamp;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

bool PluginInfo::isSameFile(int fd) const
{
    const Data::Stamp now = stampOf(fd);
    return now.size >= 0 && d_.stamp.size >= 0 && now == d_.stamp;
}

QString PluginInfo::readOpen(QFile& f)
{
    const QString name = d_.fileInfo.fileName();
    // Taken before the bytes: a change while they are read shows as one.
    d_.stamp = stampOf(f.handle());
    FileScan scan;
    // Offsets are ints; a file beyond that is no plug-in and is not read.
    const qint64 size = f.size();
    if (size < qint64(INT_MAX) - 32)
        scan.run(f, size);
    const QString readError = f.errorString();
    const qint64 readSize = stampOf(f.handle()).size;
    if (scan.length == readSize)
        d_.elf = ElfImage::read(f, HostFit::entryPoints());
    f.close();
    if (scan.length != readSize)
        return tr("failed to read all of %1: %2").arg(name, readError);

    QString error = locateSignature(scan);
    if (error.isEmpty())
        error = readXML(scan);
    if (!error.isEmpty())
        return error;
    d_.calculatedHash = scan.digest;
    loadSettings();
    return QString();
}

QString PluginInfo::readXML(const FileScan& scan)
{
    d_.xmlOffset = -1;

    if (scan.start[0] < 0)
        return tr("no vistrumplugin start tag");
    if (scan.start[1] >= 0)
        return tr("multiple vistrumplugin start tags");
    if (scan.end[0] < 0)
        return tr("no vistrumplugin end tag");
    if (scan.end[1] >= 0)
        return tr("multiple vistrumplugin end tags");
    if (scan.end[0] < scan.start[0])
        return tr("start and end vistrumplugin tags reversed");
    if (scan.xmlDecl < 0)
        return tr("no XML start tag");
    if (scan.start[0] - scan.xmlDecl > kMaxXmlDeclDistance)
        return tr("unresonably large XML start tag");

    const QByteArray& description = scan.description;
    const Utf8Input input(description.left(int(scan.end[0] + kEndTag.size() - scan.xmlDecl)));
    QXmlStreamReader reader(input.text);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("id")) {
                d_.id = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (name == QLatin1String("rev")) {
                d_.revision = reader.readElementText(QXmlStreamReader::IncludeChildElements).toInt();
            } else if (name == QLatin1String("api")) {
                const QStringList parts =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).split(QLatin1Char('.'));
                d_.apiMajor = parts.first().toInt();
                d_.apiMinor = parts.last().toInt();
            } else if (name == QLatin1String("ver")) {
                d_.version = rawElementText(description, input, reader);
            } else if (name == QLatin1String("versionurl")) {
                d_.versionUrl = rawElementText(description, input, reader);
            } else if (name == QLatin1String("author")) {
                d_.author = rawElementText(description, input, reader);
            } else if (name == QLatin1String("homepageurl")) {
                d_.homepageUrl = rawElementText(description, input, reader);
            } else if (name == QLatin1String("logourl")) {
                d_.logoUrl = rawElementText(description, input, reader);
            } else if (name == QLatin1String("shortdesc")) {
                d_.shortDesc = rawElementText(description, input, reader);
            } else if (name == QLatin1String("longdesc")) {
                d_.longDesc = rawElementText(description, input, reader);
            }
        }
        if (reader.hasError()) {
            const int at = input.bytePos(reader.characterOffset());
            const int len = qMin(kNearBytes, description.size() - at);
            const QString near = utf8UpToNul(description.constData() + at, len).trimmed();
            qWarning().noquote() << QStringLiteral("%1: XML error near '%2': %3")
                                        .arg(d_.fileInfo.fileName(), near, reader.errorString());
            break;
        }
    }

    if (!d_.id.isEmpty() && d_.revision != 0) {
        d_.xmlOffset = int(scan.xmlDecl);
        return QString();
    }
    return tr("Can't parse XML for required tags 'id' and/or 'revision'");
}

QString PluginInfo::locateSignature(const FileScan& scan)
{
    d_.signatureState = NoSignature;
    d_.signatureOffset = int(scan.marker[0]);
    if (d_.signatureOffset < 0)
        return QString();

    d_.signatureState = BadSignature;
    if (scan.area.size() < kAreaSize)
        return tr("truncated signature");
    if (scan.marker[1] >= 0)
        return tr("multiple signature areas found");

    const qint32 size = readLe32(scan.area.constData() + kSizeOffset);
    if (size != kAreaSize)
        return tr("signature size mismatch, expected %1 got %2").arg(kAreaSize).arg(size);

    std::memcpy(d_.signatureArea, scan.area.constData(), sizeof(d_.signatureArea));
    char blank[VX_SIGNATURE_AREA_SIZE];
    makeBlankSignature(blank);
    d_.signatureState = std::memcmp(d_.signatureArea, blank, sizeof(blank)) == 0 ? BlankSignature : Signed;
    return QString();
}

void PluginInfo::makeBlankSignature(char* area)
{
    std::memset(area, 0, kAreaSize);
    area[kSizeOffset] = char(kAreaSize);
    std::memcpy(area, kMarker, VX_SIGNATURE_MARKER_SIZE);
}

void PluginInfo::loadSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup(d_.fileInfo));
    d_.trustHash = settings.value(QStringLiteral("trusthash")).toByteArray();
    d_.enabled = settings.value(QStringLiteral("enabled"), false).toBool();
    settings.endGroup();
}

QString PluginInfo::buildSignature()
{
    if (d_.signatureOffset == -1)
        return tr("signature location unknown");
    makeBlankSignature(d_.signatureArea);
    std::memcpy(d_.signatureArea + kDigestOffset, d_.calculatedHash.constData(),
                size_t(qMin(d_.calculatedHash.size(), int(VX_SIGNATURE_DIGEST_SIZE))));
    return QString();
}

QString PluginInfo::writeSignatureArea(const char* area)
{
    if (d_.signatureOffset == -1)
        return tr("signature location unknown");

    // Resolved afresh, and never created: only the file that was read.
    const QString path = QFileInfo(d_.fileInfo.filePath()).canonicalFilePath();
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return tr("failed to open %1 for read/write").arg(path);

    QString result;
    if (d_.signatureOffset < f.size() && f.seek(d_.signatureOffset)) {
        // A short write or a failed flush leaves the area unwritten.
        if (f.write(area, kAreaSize) < kAreaSize || !f.flush())
            result = tr("failed to write blank signature");
    } else {
        result = tr("can't seek to signature at %1").arg(d_.signatureOffset);
    }
    f.close();
    if (result.isEmpty() && f.error() != QFileDevice::NoError)
        result = tr("failed to write blank signature");
    return result;
}

QString PluginInfo::writeBlankSignature()
{
    d_.signatureState = BlankSignature;
    char blank[VX_SIGNATURE_AREA_SIZE];
    makeBlankSignature(blank);
    return writeSignatureArea(blank);
}

QString PluginInfo::writeSignature()
{
    d_.signatureState = Signed;
    return writeSignatureArea(d_.signatureArea);
}

PluginInfo::Check PluginInfo::check()
{
    switch (d_.signatureState) {
    case NotRead:
        return Check::NotRead;
    case NoSignature:
        return Check::NoArea;
    case BlankSignature:
        return Check::BlankArea;
    default:
        break;
    }
    if (readLe32(d_.signatureArea + kSizeOffset) != kAreaSize || d_.calculatedHash.size() != VX_SIGNATURE_DIGEST_SIZE)
        return Check::CorruptedArea;

    const QByteArray stored(d_.signatureArea + kDigestOffset, VX_SIGNATURE_DIGEST_SIZE);
    if (stored != d_.calculatedHash) {
        d_.signatureState = BadSignature;
        qDebug().noquote() << "embedded:" << QString::fromLatin1(stored.toHex());
        qDebug().noquote() << "calculated:" << QString::fromLatin1(d_.calculatedHash.toHex());
        return Check::Incorrect;
    }
    d_.signatureState = Verified;
    return Check::Verified;
}

QString PluginInfo::checkText(Check outcome)
{
    switch (outcome) {
    case Check::Verified: return QString();
    case Check::NotRead: return tr("not yet read into memory");
    case Check::NoArea: return tr("no signature area");
    case Check::BlankArea: return tr("blank signature");
    case Check::CorruptedArea: return tr("corrupted signature");
    case Check::Incorrect: return tr("incorrect signature");
    }
    return QString();
}

void PluginInfo::setTrusted(bool trusted)
{
    d_.trustHash = trusted ? d_.calculatedHash : QByteArray();
    QSettings settings;
    settings.beginGroup(settingsGroup(d_.fileInfo));
    settings.setValue(QStringLiteral("trusthash"), d_.trustHash);
    settings.endGroup();
}

void PluginInfo::setEnabled(bool enable)
{
    d_.enabled = enable;
    QSettings settings;
    settings.beginGroup(settingsGroup(d_.fileInfo));
    settings.setValue(QStringLiteral("enabled"), d_.enabled);
    settings.endGroup();
}
