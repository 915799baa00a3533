#ifndef APPLAYOUTREAD_H
#define APPLAYOUTREAD_H

#include "AppLayoutFile.h"

#include <chrono>
#include <memory>

#include <QVector>

class AppInstance;
class AppInstanceTree;
class QDeadlineTimer;
class QIODevice;
class QXmlStreamReader;

// One read of a layout document into the tree's root, in steps that each
// stop after a given time, so that the window can go on answering between
// them: parse into load records, map the file ids, place the instances,
// number siblings, resolve the references, end the records. A read that
// fails or is cancelled leaves none of what it made behind. GUI thread only.
class AppLayoutRead
{
public:
    enum class Status { Reading, Done, Failed, Cancelled };

    // Reads from reader, which must outlive the read.
    AppLayoutRead(AppInstanceTree* tree, QXmlStreamReader* reader);
    // Reads from device, which the read then owns.
    AppLayoutRead(AppInstanceTree* tree, std::unique_ptr<QIODevice> device);
    // An unfinished read is cancelled.
    ~AppLayoutRead();
    AppLayoutRead(const AppLayoutRead&) = delete;
    AppLayoutRead& operator=(const AppLayoutRead&) = delete;

    // Reads on for about budget; the status afterwards.
    Status step(std::chrono::milliseconds budget);
    // Reads to the end.
    Status run();
    // Ends an unfinished read: what it made goes, the tree is left empty.
    void cancel();

    Status status() const { return status_; }
    // How far the read is, 0..100.
    int percent() const;
    const QXmlStreamReader& reader() const { return *reader_; }

private:
    enum class Phase { Start, Parse, Place, Order, Resolve, Finish, Ended };
    struct Open {
        AppInstance* inst;
        const AppInstance* previous;
        qint64 startLine;
        int depth;
    };

    // One pass of the phase under way; false when the time ran out in it.
    bool advance(const QDeadlineTimer& until);
    // Opens or closes the reset that placed rows come in.
    void openRows(bool open);
    void start();
    // False when the time ran out before the parse ended.
    bool parse(const QDeadlineTimer& until);
    void endParse(bool parsed);
    // Applies pass to the instances of list from at_ on, within until.
    template <typename Pass>
    bool sweep(const QVector<AppInstance*>& list, const QDeadlineTimer& until, Pass pass);
    void discardOpen();
    void end(Status status);

    AppInstanceTree* tree_;
    std::unique_ptr<QIODevice> device_;
    std::unique_ptr<QXmlStreamReader> ownReader_;
    QXmlStreamReader* reader_;
    Phase phase_ = Phase::Start;
    Status status_ = Status::Reading;
    QVector<Open> open_;
    int last_ = 0;
    AppLayoutFile::IdMap map_;
    QVector<AppInstance*> preOrder_;
    QVector<AppInstance*> postOrder_;
    int at_ = 0;
    bool fresh_ = false;
    bool rowsOpen_ = false;
    bool suspended_ = false;
};

#endif // APPLAYOUTREAD_H
