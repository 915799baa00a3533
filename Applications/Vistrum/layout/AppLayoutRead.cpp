/*
 * Runs a layout load as a state machine: step() calls advance() until the budget is spent, and the
 * members keep the place reached, open_ and last_ for the parse and at_ for the sweeps, so that
 * the next step goes on from there. The parse builds load records, which endParse() turns into
 * map_, preOrder_ and postOrder_ for the later phases to sweep. Completion, failure and cancelling
 * all finish in end(), which lets publishing resume.
 */
#include "AppLayoutRead.h"

#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppSetupLink.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QIODevice>
#include <QXmlStreamReader>

namespace {

// Tokens or instances between two looks at the clock: a look costs more
// than one of them.
constexpr int clockEvery = 16;

} // namespace

AppLayoutRead::AppLayoutRead(AppInstanceTree* tree, QXmlStreamReader* reader)
    : tree_(tree), reader_(reader)
{
}

// Relies on the declaration order device_, ownReader_, reader_: each is initialised from the one
// before, and the reader is destroyed before its device.
AppLayoutRead::AppLayoutRead(AppInstanceTree* tree, std::unique_ptr<QIODevice> device)
    : tree_(tree), device_(std::move(device)), ownReader_(new QXmlStreamReader(device_.get())),
      reader_(ownReader_.get())
{
}

AppLayoutRead::~AppLayoutRead()
{
    cancel();
}

AppLayoutRead::Status AppLayoutRead::run()
{
    while (status_ == Status::Reading)
        step(std::chrono::hours(1));
    return status_;
}

AppLayoutRead::Status AppLayoutRead::step(std::chrono::milliseconds budget)
{
    const QDeadlineTimer until(budget.count());
    bool more = true;
    while (more && status_ == Status::Reading) {
        // Into an empty tree the rows of one step come as one reset: no view
        // has anything of it to keep, and thousands of single inserts cost
        // it and us more.
        openRows(fresh_ && (phase_ == Phase::Place || phase_ == Phase::Order));
        // The clock is asked only after advance(), so even a budget of 0 makes progress.
        more = advance(until) && !until.hasExpired();
    }
    // Closed before control goes back to the caller, so no view is left inside a reset between two
    // steps.
    openRows(false);
    return status_;
}

bool AppLayoutRead::advance(const QDeadlineTimer& until)
{
    switch (phase_) {
    case Phase::Start:
        start();
        return true;
    case Phase::Parse:
        return parse(until);
    case Phase::Place:
        // preOrder_ has each parent ahead of its children, as placing and resolving need;
        // postOrder_ gives finishLoad() the descendants first.
        if (!sweep(preOrder_, until, [this](AppInstance* i) { AppLayoutFile::place(i, tree_); }))
            return false;
        phase_ = Phase::Order;
        return true;
    case Phase::Order:
        if (!sweep(preOrder_, until, [this](AppInstance* i) { AppLayoutFile::orderChildren(i, tree_); }))
            return false;
        AppLayoutFile::logStep("References");
        phase_ = Phase::Resolve;
        return true;
    case Phase::Resolve:
        if (!sweep(preOrder_, until, [this](AppInstance* i) { AppLayoutFile::resolveReferences(i, map_); }))
            return false;
        phase_ = Phase::Finish;
        return true;
    case Phase::Finish:
        if (!sweep(postOrder_, until, [](AppInstance* i) { AppLayoutFile::finishLoad(i); }))
            return false;
        AppLayoutFile::logStep("Complete");
        end(Status::Done);
        return true;
    case Phase::Ended:
        break;
    }
    return false;
}

void AppLayoutRead::openRows(bool open)
{
    // step() asks on every turn, so only a change of state may reach the tree: begin and end calls
    // stay paired.
    if (open == rowsOpen_)
        return;
    rowsOpen_ = open;
    if (open)
        tree_->beginLoadedRows();
    else
        tree_->endLoadedRows();
}

void AppLayoutRead::start()
{
    AppInstance* root = tree_ ? tree_->root() : nullptr;
    if (!root) {
        end(Status::Failed);
        return;
    }
    // A caller's reader may already stand on a start tag; otherwise whatever precedes the first
    // one is skipped.
    while (!reader_->isStartElement()) {
        if (reader_->atEnd()) {
            end(Status::Failed);
            return;
        }
        reader_->readNext();
    }
    tree_->beginLoad();
    AppLayoutFile::logStep("Starting");
    // Values reach their subscribers once, when the whole layout is read.
    AppSetupLink::suspendPublishing();
    // Set before the first thing that can fail from here on, so that end() resumes publishing on
    // each path out.
    suspended_ = true;
    phase_ = Phase::Parse;
    const qint64 line = reader_->lineNumber();
    if (!AppLayoutFile::beginInstance(root, *reader_, nullptr)) {
        endParse(false);
        return;
    }
    open_.append({root, nullptr, line, 1});
    last_ = reader_->tokenType();
}

bool AppLayoutRead::parse(const QDeadlineTimer& until)
{
    int n = 0;
    while (!open_.isEmpty()) {
        if (++n % clockEvery == 0 && until.hasExpired())
            return false;
        // A copy, because removeLast() below drops the entry while endChild() still needs its
        // instance.
        const Open top = open_.last();
        if (AppLayoutFile::mayHaveEnded(QXmlStreamReader::TokenType(last_)) && reader_->atEnd()) {
            qDebug() << "AppInstance::load(): xml stream ended prematurely" << top.inst->objectName();
            endParse(false);
            return true;
        }
        const QXmlStreamReader::TokenType token = reader_->readNext();
        last_ = token;
        if (token == QXmlStreamReader::EndElement
            && AppLayoutFile::isText(reader_->name(), QLatin1String("instance"))) {
            // The child enters its parent's record only now; until then open_ alone holds it.
            // Removing the root's entry empties the stack and ends the parse.
            open_.removeLast();
            if (!open_.isEmpty())
                AppLayoutFile::endChild(open_.last().inst, top.inst, *reader_);
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!AppLayoutFile::readElement(top.inst, *reader_, top.previous, top.startLine)) {
            // Taken from the reader again in case readElement() read further, so that the end
            // check above sees the current token.
            last_ = reader_->tokenType();
            continue;
        }
        const QList<AppInstance*>& siblings = top.inst->loadRecord->children;
        // The last sibling whose end tag was read, null for a first child; readElement() is given
        // it for the elements inside the new child.
        const AppInstance* previous = siblings.isEmpty() ? nullptr : siblings.last();
        AppInstance* child = AppLayoutFile::beginChild(top.inst, *reader_, top.depth);
        // With maxDepth 64, a child inside a level 64 instance would be level 65: the whole load
        // fails, not just that branch.
        if (!child) {
            endParse(false);
            return true;
        }
        open_.append({child, previous, reader_->lineNumber(), top.depth + 1});
        last_ = reader_->tokenType();
    }
    endParse(true);
    return true;
}

void AppLayoutRead::endParse(bool parsed)
{
    AppLayoutFile::logLine(reader_->lineNumber(), QStringLiteral("XML parsing complete"));
    tree_->fitLoadedRoot();
    if (!parsed) {
        qWarning("failed to load layout completely - blanking it");
        // What was read is in no tree yet: it goes here, so that nothing
        // half-loaded stays registered.
        discardOpen();
        tree_->clear();
        end(Status::Failed);
        return;
    }
    AppLayoutFile::logStep("ID map");
    AppInstance* root = tree_->root();
    AppLayoutFile::buildIdMap(root, map_, &preOrder_, &postOrder_);
    AppLayoutFile::logStep("Tree");
    // Must be taken before anything is placed. If the root already has children, the rows are
    // inserted without the surrounding reset.
    fresh_ = root->childCount() == 0;
    phase_ = Phase::Place;
    at_ = 0;
}

template <typename Pass>
bool AppLayoutRead::sweep(const QVector<AppInstance*>& list, const QDeadlineTimer& until, Pass pass)
{
    while (at_ < list.size()) {
        pass(list.at(at_++));
        if (at_ % clockEvery == 0 && until.hasExpired())
            break;
    }
    // Time running out on the last instance still counts as finished: with 32 instances the clock
    // is read at 16 and 32, and a break at 32 returns true.
    if (at_ < list.size())
        return false;
    at_ = 0;
    return true;
}

void AppLayoutRead::discardOpen()
{
    // The open elements below the root are in no record yet.
    for (int k = open_.size() - 1; k > 0; --k) {
        // Innermost first: with root, A and B open, B goes before A, and the root stays because
        // the tree holds it.
        AppInstance* inst = open_.at(k).inst;
        AppLayoutFile::discardLoaded(inst);
        inst->term();
        delete inst;
    }
    open_.clear();
    if (tree_ && tree_->root())
        AppLayoutFile::discardLoaded(tree_->root());
}

void AppLayoutRead::cancel()
{
    if (status_ != Status::Reading)
        return;
    openRows(false);
    if (phase_ == Phase::Parse) {
        discardOpen();
    } else if (phase_ != Phase::Start) {
        // Those not placed yet are in no tree: they go here, the others with the tree.
        const int placed = phase_ == Phase::Place ? at_ : preOrder_.size();
        // During Place at_ counts the instances placed: with 10 instances and at_ 4, indexes 9
        // down to 4 are deleted, children before parents. In later phases at_ belongs to another
        // pass, so the whole list counts as placed.
        for (int k = preOrder_.size() - 1; k >= placed; --k) {
            if (k == 0)
                continue;
            AppInstance* inst = preOrder_.at(k);
            // Only the record is deleted, not discardLoaded() called: that would also delete the
            // children, which this loop has already deleted.
            delete inst->loadRecord;
            inst->loadRecord = nullptr;
            inst->term();
            delete inst;
        }
        for (int k = 0; k < placed && k < preOrder_.size(); ++k) {
            delete preOrder_.at(k)->loadRecord;
            preOrder_.at(k)->loadRecord = nullptr;
        }
    }
    // A read cancelled before its first step has not touched the tree, so its contents stay.
    if (tree_ && phase_ != Phase::Start)
        tree_->clear();
    end(Status::Cancelled);
}

void AppLayoutRead::end(Status status)
{
    status_ = status;
    phase_ = Phase::Ended;
    open_.clear();
    preOrder_.clear();
    postOrder_.clear();
    // False when start() failed before suspending; otherwise the one suspend gets exactly one
    // resume, after status and phase are final.
    if (suspended_) {
        suspended_ = false;
        AppSetupLink::resumePublishing();
    }
}

int AppLayoutRead::percent() const
{
    // Where each phase starts and how much of the whole it takes: the
    // parse is most of the work.
    struct Share {
        double from;
        double width;
    };
    // Indexed by Phase, so the rows must follow the enum's order. With 50 of 200 instances placed,
    // 0.6 + 0.15 * 0.25 gives 63. Ended gives 100 after a failure or cancel too.
    static const Share shares[] = {{0, 0}, {0, 0.6}, {0.6, 0.15}, {0.75, 0.05}, {0.8, 0.15}, {0.95, 0.05}, {1, 0}};
    const Share share = shares[int(phase_)];
    double part = 0;
    if (phase_ == Phase::Parse) {
        const QIODevice* device = reader_->device();
        // A reader without a device gives no size, so the parse then stays at 0.
        const qint64 size = device ? device->size() : 0;
        part = size > 0 ? double(device->pos()) / size : 0.0;
    } else if (phase_ != Phase::Start && phase_ != Phase::Ended) {
        const QVector<AppInstance*>& list = phase_ == Phase::Finish ? postOrder_ : preOrder_;
        part = list.isEmpty() ? 0.0 : double(at_) / list.size();
    }
    return qBound(0, int((share.from + share.width * part) * 100), 100);
}
