/*
 * Writes a package's name, version and digest as fixed lines of text and reads them back strictly.
 * text() gives the bytes a signature covers, and file() adds the signature line. read() parses
 * into a spare object and assigns it only once file() reproduces the input exactly; it checks the
 * signature's length and leaves verifying it to the caller.
 */
#include "PackageStatement.h"

#include <QList>

namespace {

const QByteArray Title = "Vistrum program package";
const int DigestSize = 32;
const int SignatureSize = 64;

} // namespace

// Line ends are refused because a name holding one would add lines of its own to the signed text.
bool PackageStatement::isFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r')) && !name.contains(QChar(0));
}

QByteArray PackageStatement::text() const
{
    return Title + "\nname: " + name.toUtf8() + "\nversion: " + version.toUtf8() + "\nsha256: " + sha256.toHex()
           + "\n";
}

QByteArray PackageStatement::file(const QByteArray& signature) const
{
    return text() + "signature: " + signature.toBase64() + "\n";
}

bool PackageStatement::read(const QByteArray& data, QByteArray* signature)
{
    *this = PackageStatement();
    signature->clear();
    const QList<QByteArray> lines = data.split('\n');
    // Five lines and the empty rest after the last line end.
    if (lines.size() != 6 || !lines.last().isEmpty() || lines.at(0) != Title)
        return false;
    // A line without its key gives an empty value, which the checks below refuse.
    auto field = [&lines](int i, const char* key) {
        const QByteArray prefix = QByteArray(key) + ": ";
        return lines.at(i).startsWith(prefix) ? lines.at(i).mid(prefix.size()) : QByteArray();
    };
    PackageStatement s;
    s.name = QString::fromUtf8(field(1, "name"));
    s.version = QString::fromUtf8(field(2, "version"));
    // Decoding is lenient: upper-case hex gives the same 32 bytes, but toHex() writes lower case,
    // so the final comparison refuses it.
    s.sha256 = QByteArray::fromHex(field(3, "sha256"));
    const QByteArray sig = QByteArray::fromBase64(field(4, "signature"));
    if (!isFileName(s.name) || s.version.isEmpty() || s.sha256.size() != DigestSize || sig.size() != SignatureSize)
        return false;
    // Only the one way of writing it: what is checked is what was signed.
    if (s.file(sig) != data)
        return false;
    *this = s;
    *signature = sig;
    return true;
}
