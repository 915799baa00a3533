#include "PluginInfo.h"

#include "Sha1Hash.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QVector>
#include <QXmlStreamReader>

#include <climits>
#include <cstring>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

const unsigned char kMarkerBytes[VX_SIGNATURE_MARKER_SIZE] = { VX_SIGNATURE_MARKER_BYTES };
const char* const kMarker = reinterpret_cast<const char*>(kMarkerBytes);
const int kAreaSize = VX_SIGNATURE_AREA_SIZE;
const int kDigestOffset = VX_SIGNATURE_MARKER_SIZE;
const int kSizeOffset = VX_SIGNATURE_MARKER_SIZE + VX_SIGNATURE_DIGEST_SIZE;
const int kMaxXmlDeclDistance = 256;

const QByteArray kStartTag("<vistrumplugin>");
const QByteArray kEndTag("</vistrumplugin>");
const QByteArray kXmlDecl("<?xml");
// The longest of the marker and the two tags.
constexpr int kMaxNeedle = 16;
static_assert(VX_SIGNATURE_MARKER_SIZE <= kMaxNeedle, "the search lags a needle behind the read");

qint32 readLe32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<qint32>(quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24);
}

// Plain byte search; glibc's memmem is several times faster than a
// generic search on large plug-in files.
int findBytes(const QByteArray& data, const QByteArray& needle, int from = 0)
{
#if defined(__GLIBC__)
    if (from < 0 || from > data.size() || needle.isEmpty())
        return data.indexOf(needle, from);
    const void* hit = memmem(data.constData() + from, size_t(data.size() - from), needle.constData(),
                             size_t(needle.size()));
    return hit ? int(static_cast<const char*>(hit) - data.constData()) : -1;
#else
    return data.indexOf(needle, from);
#endif
}

// The marker and the two description tags, found in one pass over the file:
// the first two places of each (-1 where there are fewer). A plug-in file is
// mostly bytes that begin none of them: the pass over the whole file looks
// only at their first three bytes (kNeedlePrefixes) while it hashes, and
// this checks whole needles where a prefix matched.
struct NeedleScan
{
    explicit NeedleScan(const char* base) : base(base), scanned(base) {}
    // Looks at the places before limit; the needles may run on to stop.
    void scanTo(const char* limit, const char* stop);
    const char* base;
    const char* scanned;
    int marker[2] = {-1, -1};
    int start[2] = {-1, -1};
    int end[2] = {-1, -1};
    bool complete() const { return marker[1] >= 0 && start[1] >= 0 && end[1] >= 0; }
    void check(const char* p, const char* stop);
};

void note(int (&places)[2], int at)
{
    if (places[0] < 0)
        places[0] = at;
    else if (places[1] < 0)
        places[1] = at;
}

bool matchesAt(const char* p, const char* stop, const char* needle, int length)
{
    return stop - p >= length && std::memcmp(p, needle, size_t(length)) == 0;
}

// Checks the needles at p (a place that may begin one).
void NeedleScan::check(const char* p, const char* stop)
{
    const int at = int(p - base);
    if (matchesAt(p, stop, kMarker, VX_SIGNATURE_MARKER_SIZE))
        note(marker, at);
    if (matchesAt(p, stop, kStartTag.constData(), kStartTag.size()))
        note(start, at);
    if (matchesAt(p, stop, kEndTag.constData(), kEndTag.size()))
        note(end, at);
}

void NeedleScan::scanTo(const char* limit, const char* stop)
{
    const char* p = scanned;
    const char first = kMarker[0];
    for (; p < limit && !complete(); ++p) {
        if (*p == first || *p == '<')
            check(p, stop);
    }
    scanned = complete() ? limit : p;
}

// The first three bytes of the marker and of the two tags.
const Sha1Hash::Prefixes kNeedlePrefixes = {{
    {kMarkerBytes[0], kMarkerBytes[1], kMarkerBytes[2]},
    {'<', 'v', 'i'},
    {'<', '/', 'v'},
}};

// The scan of the file read() is working on, shared by its steps.
thread_local const NeedleScan* t_scan = nullptr;

// Reads the whole file into one buffer in pieces and, while a piece is
// still in the cache, searches it and feeds the digest in the same pass:
// the digest leaves out the first marker's area, so before the search has
// found a marker it never runs ahead of the search.
class DigestingRead
{
public:
    explicit DigestingRead(NeedleScan& scan) : scan(scan) {}
    QByteArray read(QFile& file);
    // The digest of the bytes read, without the area of the first marker;
    // only whole when the read got the whole file into one buffer.
    QByteArray digest() { return hash.result(); }

private:
    void advance(qint64 available, bool atEnd);
    void skipArea();
    NeedleScan& scan;
    Sha1Hash hash;
    qint64 hashed = 0; // next byte for the digest
    bool pastArea = false;
};

// Once the search has passed the marker: the digest up to it, then on
// after its area.
void DigestingRead::skipArea()
{
    if (pastArea || scan.marker[0] < 0)
        return;
    hash.addData(scan.base + hashed, size_t(scan.marker[0] - hashed));
    hashed = qint64(scan.marker[0]) + kAreaSize;
    pastArea = true;
}

void DigestingRead::advance(qint64 available, bool atEnd)
{
    const char* base = scan.base;
    // A needle may run past what has been read: those places wait.
    const qint64 checkable = atEnd ? available : available - kMaxNeedle;
    while (!scan.complete()) {
        skipArea();
        if (pastArea && hash.blockFill() != 0) {
            const qint64 take = 64 - qint64(hash.blockFill());
            if (hashed + take > available)
                break;
            hash.addData(base + hashed, size_t(take));
            hashed += take;
        }
        // Before the area the digest stands where the search does. The
        // watched pass reads two bytes past its last block.
        const qint64 scanned = scan.scanned - base;
        qint64 blocks = (qMin(checkable, available - 2) - scanned) / 64;
        if (pastArea)
            blocks = qMin(blocks, (available - hashed) / 64);
        if (blocks <= 0)
            break;
        const qint64 done = qint64(hash.addBlocksWatching(base + hashed, scan.scanned, size_t(blocks), kNeedlePrefixes));
        hashed += 64 * done;
        scan.scanned += 64 * done;
        if (done == blocks)
            continue;
        // A prefix begins in the next block: its needles are checked one by
        // one, then its bytes hashed, unless the marker is among them.
        scan.scanTo(scan.scanned + 64, base + available);
        if (pastArea || scan.marker[0] < 0) {
            hash.addData(base + hashed, 64);
            hashed += 64;
        }
    }
    if (atEnd) {
        scan.scanTo(base + available, base + available);
        skipArea();
        if (hashed < available) {
            hash.addData(base + hashed, size_t(available - hashed));
            hashed = available;
        }
    }
}

QByteArray DigestingRead::read(QFile& file)
{
    const qint64 size = file.size();
    if (size <= 0) {
        QByteArray data = file.readAll();
        scan.base = scan.scanned = data.constData();
        advance(data.size(), true);
        return data;
    }
    QByteArray data(int(size), Qt::Uninitialized);
    // Large buffers ask for huge pages first: on Linux the first touch of
    // millions of small pages costs more than reading and hashing the file.
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) * 1024 * 1024;
    if (size >= qint64(4 * huge)) {
        const uintptr_t begin = (uintptr_t(data.data()) + huge - 1) & ~(huge - 1);
        const uintptr_t end = (uintptr_t(data.data()) + uintptr_t(size)) & ~(huge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint; failure is fine
    }
#endif
    const qint64 piece = qint64(1024) * 1024;
    scan.base = scan.scanned = data.constData();
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(data.data() + done, qMin(piece, size - done));
        if (n <= 0)
            break;
        done += n;
        advance(done, false);
    }
    advance(done, true);
    data.truncate(int(done));
    return data;
}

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

// The reader's character offsets mapped to bytes for rawElementText.
thread_local const Utf8Input* t_input = nullptr;

} // namespace

PluginInfo::PluginInfo(QObject* parent)
    : QObject(parent)
    , xmlOffset(-1)
    , revision(0)
    , apiMajor(0)
    , apiMinor(0)
    , signatureOffset(-1)
    , signatureState(NotRead)
    , enabled(false)
{
    clear();
    signatureMarker = QByteArray(kMarker, VX_SIGNATURE_MARKER_SIZE);
}

PluginInfo::~PluginInfo() = default;

PluginInfo& PluginInfo::operator=(const PluginInfo& other)
{
    if (this == &other)
        return *this;
    fileInfo = other.fileInfo;
    xmlOffset = other.xmlOffset;
    id = other.id;
    revision = other.revision;
    apiMajor = other.apiMajor;
    apiMinor = other.apiMinor;
    version = other.version;
    versionUrl = other.versionUrl;
    author = other.author;
    homepageUrl = other.homepageUrl;
    logoUrl = other.logoUrl;
    shortDesc = other.shortDesc;
    longDesc = other.longDesc;
    signatureOffset = other.signatureOffset;
    signatureState = other.signatureState;
    std::memcpy(signatureArea, other.signatureArea, sizeof(signatureArea));
    signatureMarker = other.signatureMarker;
    calculatedHash = other.calculatedHash;
    trustHash = other.trustHash;
    enabled = other.enabled;
    return *this;
}

void PluginInfo::clear()
{
    calculatedHash.clear();
    trustHash.clear();
    id.clear();
    signatureState = NotRead;
    xmlOffset = -1;
    signatureOffset = -1;
    apiMinor = 0;
    apiMajor = 0;
    revision = 0;
    enabled = false;
    std::memset(signatureArea, 0, sizeof(signatureArea));
}

QString PluginInfo::settingsGroup(const QFileInfo& file)
{
    return QStringLiteral("plugins/") + file.completeBaseName();
}

QString PluginInfo::read(const QFileInfo& file)
{
    clear();
    fileInfo = file;
    fileInfo.refresh();

    if (!fileInfo.exists())
        return tr("file not found: %1").arg(fileInfo.fileName());

    QFile f(fileInfo.filePath());
    if (!f.open(QIODevice::ReadOnly))
        return tr("failed to open %1: %2").arg(fileInfo.fileName(), f.errorString());

    QByteArray data;
    NeedleScan scan(nullptr);
    DigestingRead reader(scan);
    // Offsets are ints; a file beyond that is no plug-in and is not loaded.
    if (f.size() < qint64(INT_MAX) - 32)
        data = reader.read(f);
    const QString readError = f.errorString();
    f.close();
    fileInfo.refresh();
    if (qint64(data.size()) != fileInfo.size())
        return tr("failed to read all of %1: %2").arg(fileInfo.fileName(), readError);

    // Should the buffer have moved (the read came out short), the search
    // and the digest start again on it.
    const bool streamed = scan.base == data.constData();
    if (!streamed) {
        scan = NeedleScan(data.constData());
        scan.scanTo(data.constData() + data.size(), data.constData() + data.size());
    }
    const NeedleScan* previousScan = t_scan;
    t_scan = &scan;
    QString error = locateSignature(data);
    if (error.isEmpty())
        error = readXML(data);
    t_scan = previousScan;
    if (!error.isEmpty())
        return error;
    // The digest the read made covers the same bytes: the area it left out
    // is the one found.
    if (streamed && signatureOffset == scan.marker[0])
        calculatedHash = reader.digest();
    else
        computeHash(data);
    loadSettings();
    return QString();
}

QString PluginInfo::readXML(const QByteArray& data)
{
    xmlOffset = -1;

    const bool scanned = t_scan && t_scan->base == data.constData();
    const int start = scanned ? t_scan->start[0] : findBytes(data, kStartTag);
    if (start < 0)
        return tr("no vistrumplugin start tag");
    if ((scanned ? t_scan->start[1] : findBytes(data, kStartTag, start + 1)) >= 0)
        return tr("multiple vistrumplugin start tags");

    const int end = scanned ? t_scan->end[0] : findBytes(data, kEndTag);
    if (end < 0)
        return tr("no vistrumplugin end tag");
    if ((scanned ? t_scan->end[1] : findBytes(data, kEndTag, end + 1)) >= 0)
        return tr("multiple vistrumplugin end tags");

    if (end < start)
        return tr("start and end vistrumplugin tags reversed");

    const int xmlPos = data.lastIndexOf(kXmlDecl, start);
    if (xmlPos < 0)
        return tr("no XML start tag");
    if (start - xmlPos > kMaxXmlDeclDistance)
        return tr("unresonably large XML start tag");

    const Utf8Input input(data.mid(xmlPos, end + kEndTag.size() - xmlPos));
    const Utf8Input* previousInput = t_input;
    t_input = &input;

    QXmlStreamReader reader(input.text);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("id")) {
                id = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (name == QLatin1String("rev")) {
                revision = reader.readElementText(QXmlStreamReader::IncludeChildElements).toInt();
            } else if (name == QLatin1String("api")) {
                const QStringList parts =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).split(QLatin1Char('.'));
                apiMajor = parts.first().toInt();
                apiMinor = parts.last().toInt();
            } else if (name == QLatin1String("ver")) {
                version = rawElementText(data, xmlPos, reader);
            } else if (name == QLatin1String("versionurl")) {
                versionUrl = rawElementText(data, xmlPos, reader);
            } else if (name == QLatin1String("author")) {
                author = rawElementText(data, xmlPos, reader);
            } else if (name == QLatin1String("homepageurl")) {
                homepageUrl = rawElementText(data, xmlPos, reader);
            } else if (name == QLatin1String("logourl")) {
                logoUrl = rawElementText(data, xmlPos, reader);
            } else if (name == QLatin1String("shortdesc")) {
                shortDesc = rawElementText(data, xmlPos, reader);
            } else if (name == QLatin1String("longdesc")) {
                longDesc = rawElementText(data, xmlPos, reader);
            }
        }
        if (reader.hasError()) {
            const int at = xmlPos + input.bytePos(reader.characterOffset());
            const int len = qMin(20, data.size() - at);
            const QString near = utf8UpToNul(data.constData() + at, len).trimmed();
            qWarning().noquote() << QStringLiteral("%1: XML error near '%2': %3")
                                        .arg(fileInfo.fileName(), near, reader.errorString());
            break;
        }
    }
    t_input = previousInput;

    if (!id.isEmpty() && revision != 0) {
        xmlOffset = xmlPos;
        return QString();
    }
    return tr("Can't parse XML for required tags 'id' and/or 'revision'");
}

QString PluginInfo::rawElementText(const QByteArray& data, qint64 inputStart, QXmlStreamReader& reader)
{
    const int nameLength = reader.name().toUtf8().size();
    const qint64 first = reader.characterOffset();
    reader.readElementText(QXmlStreamReader::IncludeChildElements);
    const qint64 second = reader.characterOffset();

    qint64 p1 = first;
    qint64 p2 = second;
    if (t_input) {
        p1 = t_input->bytePos(first);
        p2 = t_input->bytePos(second);
    }
    const qint64 length = (p2 - p1) - (nameLength + 3);
    if (length <= 0)
        return QString();
    const qint64 from = inputStart + p1;
    if (from < 0 || from >= data.size())
        return QString();
    return utf8UpToNul(data.constData() + from, int(qMin<qint64>(length, data.size() - from)));
}

QString PluginInfo::locateSignature(const QByteArray& data)
{
    // The shared scan looks for the built-in marker only.
    const bool scanned = t_scan && t_scan->base == data.constData()
                         && signatureMarker.size() == VX_SIGNATURE_MARKER_SIZE
                         && std::memcmp(signatureMarker.constData(), kMarker, VX_SIGNATURE_MARKER_SIZE) == 0;
    signatureState = NoSignature;
    signatureOffset = scanned ? t_scan->marker[0] : findBytes(data, signatureMarker);
    if (signatureOffset < 0)
        return QString();

    signatureState = BadSignature;
    if (data.size() - signatureOffset < kAreaSize)
        return tr("truncated signature");
    if ((scanned ? t_scan->marker[1] : findBytes(data, signatureMarker, signatureOffset + 1)) >= 0)
        return tr("multiple signature areas found");

    const char* area = data.constData() + signatureOffset;
    const qint32 size = readLe32(area + kSizeOffset);
    if (size != kAreaSize)
        return tr("signature size mismatch, expected %1 got %2").arg(kAreaSize).arg(size);

    std::memcpy(signatureArea, area, sizeof(signatureArea));
    char blank[VX_SIGNATURE_AREA_SIZE];
    makeBlankSignature(blank);
    signatureState = std::memcmp(signatureArea, blank, sizeof(blank)) == 0 ? BlankSignature : Signed;
    return QString();
}

void PluginInfo::makeBlankSignature(char* area)
{
    std::memset(area, 0, kAreaSize);
    area[kSizeOffset] = char(kAreaSize);
    std::memcpy(area, kMarker, VX_SIGNATURE_MARKER_SIZE);
}

void PluginInfo::computeHash(const QByteArray& data)
{
    // In at most two pieces, straight from the one copy of the file.
    Sha1Hash hash;
    if (signatureOffset < 0) {
        hash.addData(data.constData(), size_t(data.size()));
    } else {
        hash.addData(data.constData(), size_t(signatureOffset));
        const int after = signatureOffset + kAreaSize;
        if (after < data.size())
            hash.addData(data.constData() + after, size_t(data.size() - after));
    }
    calculatedHash = hash.result();
}

void PluginInfo::loadSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup(fileInfo));
    trustHash = settings.value(QStringLiteral("trusthash")).toByteArray();
    enabled = settings.value(QStringLiteral("enabled"), false).toBool();
    settings.endGroup();
}

QString PluginInfo::buildSignature()
{
    if (signatureOffset == -1)
        return tr("signature location unknown");
    makeBlankSignature(signatureArea);
    std::memcpy(signatureArea + kDigestOffset, calculatedHash.constData(),
                size_t(qMin(calculatedHash.size(), int(VX_SIGNATURE_DIGEST_SIZE))));
    return QString();
}

QString PluginInfo::writeSignatureArea(const char* area)
{
    if (signatureOffset == -1)
        return tr("signature location unknown");

    // Resolved afresh, and never created: only the file that was read.
    const QString path = QFileInfo(fileInfo.filePath()).canonicalFilePath();
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return tr("failed to open %1 for read/write").arg(path);

    QString result;
    if (signatureOffset < f.size() && f.seek(signatureOffset)) {
        // A short write or a failed flush leaves the area unwritten.
        if (f.write(area, kAreaSize) < kAreaSize || !f.flush())
            result = tr("failed to write blank signature");
    } else {
        result = tr("can't seek to signature at %1").arg(signatureOffset);
    }
    f.close();
    if (result.isEmpty() && f.error() != QFileDevice::NoError)
        result = tr("failed to write blank signature");
    return result;
}

QString PluginInfo::writeBlankSignature()
{
    signatureState = BlankSignature;
    char blank[VX_SIGNATURE_AREA_SIZE];
    makeBlankSignature(blank);
    return writeSignatureArea(blank);
}

QString PluginInfo::writeSignature()
{
    signatureState = Signed;
    return writeSignatureArea(signatureArea);
}

QString PluginInfo::verify()
{
    switch (signatureState) {
    case NotRead:
        return tr("not yet read into memory");
    case NoSignature:
        return tr("no signature area");
    case BlankSignature:
        return tr("blank signature");
    default:
        break;
    }
    if (readLe32(signatureArea + kSizeOffset) != kAreaSize || calculatedHash.size() != VX_SIGNATURE_DIGEST_SIZE)
        return tr("corrupted signature");

    const QByteArray stored(signatureArea + kDigestOffset, VX_SIGNATURE_DIGEST_SIZE);
    if (stored != calculatedHash) {
        signatureState = BadSignature;
        qDebug().noquote() << "embedded:" << QString::fromLatin1(stored.toHex());
        qDebug().noquote() << "calculated:" << QString::fromLatin1(calculatedHash.toHex());
        return tr("incorrect signature");
    }
    signatureState = Verified;
    return QString();
}

void PluginInfo::setTrusted(bool trusted)
{
    trustHash = trusted ? calculatedHash : QByteArray();
    QSettings settings;
    settings.beginGroup(settingsGroup(fileInfo));
    settings.setValue(QStringLiteral("trusthash"), trustHash);
    settings.endGroup();
}

void PluginInfo::setEnabled(bool enable)
{
    enabled = enable;
    QSettings settings;
    settings.beginGroup(settingsGroup(fileInfo));
    settings.setValue(QStringLiteral("enabled"), enabled);
    settings.endGroup();
}
