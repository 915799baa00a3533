#ifndef ERRORTEXTCUT_H
#define ERRORTEXTCUT_H

#include <QFontMetrics>
#include <QString>
#include <QStringList>

// Cuts an error text to a width and keeps what says why: its names (an
// architecture such as "AArch64" or "x86-64", a library's file name, a
// version) stay whole, the plain words between them are shortened, each in
// proportion to its length. Where even the names do not fit, the later
// ones are kept, since an error says what failed first and why last.
class ErrorTextCut
{
public:
    ErrorTextCut(const QString& text, const QFontMetrics& metrics);

    // The text within room pixels (room > 0).
    QString cut(int room) const;

    // A word that names something rather than says something.
    static bool isName(const QString& word);

private:
    struct Run
    {
        QString text;
        bool name;
    };

    QString shortenedWords(int room) const;
    QString namesOnly(int room) const;

    QFontMetrics metrics_;
    QString text_;
    QList<Run> runs_;
};

#endif // ERRORTEXTCUT_H
