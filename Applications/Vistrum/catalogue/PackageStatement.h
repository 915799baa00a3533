#ifndef PACKAGESTATEMENT_H
#define PACKAGESTATEMENT_H

#include <QByteArray>
#include <QString>

// What the signature file of a program package says: the package's file
// name, its version and the SHA-256 digest of its bytes, signed together.
// A signed file is thus only taken for the package it was signed as, not
// for a newer version's or another download's. The file, in UTF-8:
//
//     Vistrum program package
//     name: Vistrum-0.0.38.zip
//     version: 0.0.38
//     sha256: <64 lower-case hex digits>
//     signature: <Base64 of the Ed25519 signature over the four lines above>
//
// every line ended by "\n".
class PackageStatement
{
public:
    QString name;
    QString version;
    QByteArray sha256; // 32 raw bytes

    // The signed lines.
    QByteArray text() const;
    // The whole signature file, with the raw signature over text().
    QByteArray file(const QByteArray& signature) const;
    // Takes the fields from a signature file written as file() writes it;
    // false (fields cleared) for anything else.
    bool read(const QByteArray& file, QByteArray* signature);
    // A name that may be a file name in a folder of its own.
    static bool isFileName(const QString& name);
};

#endif // PACKAGESTATEMENT_H
