#ifndef IMAGEFILECHECK_H
#define IMAGEFILECHECK_H

#include <QByteArray>
#include <QSet>

// A shared object's file, asked by its descriptor alone.
class ImageFileCheck
{
public:
    // Some process has it open for writing, as a refused read lease tells;
    // false where no lease can be taken. A writer breaking the lease (and
    // any later SIGIO) does not end the program.
    static bool isOpenForWriting(int fd);
    // All of from's bytes, from its start, written to to.
    static bool copyBytes(int from, int to);
    // The GNU unique symbols it defines.
    static QSet<QByteArray> uniqueSymbols(int fd);
};

#endif // IMAGEFILECHECK_H
