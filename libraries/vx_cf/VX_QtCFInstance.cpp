/*
 * Parses the user's rule text against the declared source and target items and runs the result
 * line by line. A change to the text or to either item list marks the parse stale, and the next
 * evaluateRules() or cfErrors() parses again, so many declarations in a row cost one parse. The
 * slots start no run before the first notification has set initialized_. Failures go to the host's
 * log: parse errors once per parse, evaluation errors once per line until the next parse.
 */
#include "VX_QtCFInstance.h"

#include <algorithm>

#include "VX_QtSetupItem.h"
#include "VX_Qt_QString.h"
#include "VX_Qt_bool.h"

VX_QtCFInstance::VX_QtCFInstance(QObject* parent)
    : VX_QtInstance(parent)
{
}

VX_QtCFInstance::~VX_QtCFInstance() = default;

const char* VX_QtCFInstance::userInit()
{
    // A repeated call must not create a second pair of items and connections.
    if (rules_)
        return nullptr;
    rules_ = new VX_Qt_QString(this, QStringLiteral("Rules"), QString(), VX_FLAG_NOPUBLISH | VX_FLAG_NOSUBSCRIBE,
                               VX_SETUP_SCRIPT);
    rules_->setHelp(QStringLiteral(
        "<p>One rule a line, run from top to bottom:</p>"
        "<p><tt>[Item] = value</tt><br/><tt>if [Item] &gt; 10 and [Other] = \"on\" then [Item] = 0 else [Item] = 1</tt></p>"
        "<p>A value is an item in brackets, a whole number or a text in double quotes. Comparisons are "
        "= != &lt; &lt;= &gt; &gt;=, joined by <tt>and</tt> and <tt>or</tt>; two whole numbers compare as "
        "numbers, anything else as text. Lines starting with # are comments.</p>"));
    onChange_ = new VX_Qt_bool(this, QStringLiteral("Evaluate on change"), false,
                               VX_FLAG_NOPUBLISH | VX_FLAG_NOSUBSCRIBE);
    onChange_->setHelp(QStringLiteral("<p>Run the rules whenever one of the items they read changes, "
                                      "instead of once a second.</p>"));
    connect(rules_, &VX_QtSetupItem::changed, this, &VX_QtCFInstance::rulesChanged);
    connect(rules_, &VX_QtSetupItem::set, this, &VX_QtCFInstance::rulesChanged);
    return nullptr;
}

void VX_QtCFInstance::add_cf_source(VX_QtSetupItem* item)
{
    if (!item || sources_.contains(item))
        return;
    sources_.append(item);
    connect(item, &VX_QtSetupItem::changed, this, &VX_QtCFInstance::sourceChanged);
    connect(item, &VX_QtSetupItem::set, this, &VX_QtCFInstance::sourceChanged);
    // An item may be source and target at once; the unique connection keeps forget() from being
    // connected twice for it.
    connect(item, &QObject::destroyed, this, &VX_QtCFInstance::forget, Qt::UniqueConnection);
    // A line naming this item could not be parsed before, so the text has to be read again.
    dirty_ = true;
}

void VX_QtCFInstance::add_cf_target(VX_QtSetupItem* item)
{
    if (!item || targets_.contains(item))
        return;
    targets_.append(item);
    connect(item, &QObject::destroyed, this, &VX_QtCFInstance::forget, Qt::UniqueConnection);
    dirty_ = true;
}

void VX_QtCFInstance::forget(QObject* item)
{
    // Only the address is compared: the item is already being destroyed.
    auto same = [item](VX_QtSetupItem* it) { return static_cast<QObject*>(it) == item; };
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(), same), sources_.end());
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), same), targets_.end());
    // Parsed rules hold raw item pointers, so they are dropped now and not just marked stale.
    parsed_.clear();
    dirty_ = true;
}

QStringList VX_QtCFInstance::cfErrors()
{
    if (dirty_)
        parseRules();
    return errors_;
}

void VX_QtCFInstance::parseRules()
{
    dirty_ = false;
    parsed_.clear();
    errors_.clear();
    // The set holds line indexes, which mean nothing once the text has changed.
    reported_.clear();
    if (!rules_)
        return;
    const QStringList lines = rules_->value().split(QLatin1Char('\n'));
    parsed_.reserve(lines.size());
    // Every line gets an entry, comments and failed lines included, so index i in parsed_ is line
    // i + 1 of the text for evaluateRules() too.
    for (int i = 0; i < lines.size(); ++i) {
        VX_CFRule rule;
        const QString error = rule.parse(lines.at(i), sources_, targets_);
        if (!error.isEmpty())
            errors_.append(QStringLiteral("line %1: %2").arg(i + 1).arg(error));
        parsed_.append(rule); // a failed line stays a comment
    }
    for (const QString& error : qAsConst(errors_))
        report(error);
}

void VX_QtCFInstance::report(const QString& message)
{
    // The named array keeps the bytes alive for the duration of the callback.
    const QByteArray text = QStringLiteral("rules: %1").arg(message).toUtf8();
    callback(vx_cb_log, const_cast<char*>(text.constData()));
}

void VX_QtCFInstance::evaluateRules()
{
    // Setting a target can signal a change that leads back here; the nested call ends at once
    // instead of recursing.
    if (evaluating_)
        return;
    if (dirty_)
        parseRules();
    evaluating_ = true;
    for (int i = 0; i < parsed_.size(); ++i) {
        const QString error = parsed_.at(i).evaluate();
        // Rules run every second: say once per line what went wrong.
        if (!error.isEmpty() && !reported_.contains(i)) {
            reported_.insert(i);
            report(QStringLiteral("line %1: %2").arg(i + 1).arg(error));
        }
    }
    evaluating_ = false;
}

void VX_QtCFInstance::rulesChanged()
{
    // During a run evaluateRules() returns at once, and dirty_ leaves the new text to the next
    // run.
    dirty_ = true;
    if (initialized_)
        evaluateRules();
}

void VX_QtCFInstance::sourceChanged()
{
    // Sources may be declared before userInit(), while onChange_ is still null.
    if (initialized_ && !evaluating_ && onChange_ && onChange_->value())
        evaluateRules();
}

int VX_QtCFInstance::notify(int note, void* param)
{
    Q_UNUSED(param)
    if (!rules_)
        return VX_NOTE_SECOND;
    // The first notification runs the rules whatever its note and mode. The flag is set before the
    // signal, so connected slots already see isCFInitialized() as true.
    if (!initialized_) {
        initialized_ = true;
        emit initialized();
        evaluateRules();
    } else if ((note & VX_NOTE_SECOND) && !onChange_->value()) {
        evaluateRules();
    }
    return VX_NOTE_SECOND;
}
