#ifndef VX_QTCFINSTANCE_H
#define VX_QTCFINSTANCE_H

#include <QList>
#include <QSet>
#include <QStringList>
#include <QVector>

#include "VX_CFRule.h"
#include "VX_QtInstance.h"

class VX_QtSetupItem;
class VX_Qt_QString;
class VX_Qt_bool;

// A layout instance whose setup items can be read and set by rules that
// the user writes into its "Rules" item (one rule a line, VX_CFRule). The
// subclass declares which of its items rules may read (sources) and set
// (targets). Rules run in order, once when the host has finished setting
// the object up, whenever the rules change, and then once a second, or on
// every change of a source while "Evaluate on change" is set.
class VX_QtCFInstance : public VX_QtInstance
{
    Q_OBJECT

public:
    explicit VX_QtCFInstance(QObject* parent = nullptr);
    ~VX_QtCFInstance() override;

    void add_cf_source(VX_QtSetupItem* item);
    void add_cf_target(VX_QtSetupItem* item);

    // The rule items; null until userInit().
    VX_Qt_QString* cfRules() const { return rules_; }
    VX_Qt_bool* cfOnChange() const { return onChange_; }

    bool isCFInitialized() const { return initialized_; }
    // Why lines of the current rules are not rules ("line N: ...").
    QStringList cfErrors();

    // Runs every rule once, in order.
    void evaluateRules();

signals:
    // The host has finished setting the object up (first notification).
    void initialized();

public slots:
    const char* userInit() override;
    int notify(int note, void* param) override;

private slots:
    void rulesChanged();
    void sourceChanged();

private:
    void parseRules();
    void report(const QString& message);
    void forget(QObject* item);

    VX_Qt_QString* rules_ = nullptr;
    VX_Qt_bool* onChange_ = nullptr;
    QList<VX_QtSetupItem*> sources_;
    QList<VX_QtSetupItem*> targets_;
    QVector<VX_CFRule> parsed_;
    QStringList errors_;
    QSet<int> reported_; // rule lines whose evaluation failure was logged
    bool dirty_ = true;
    bool initialized_ = false;
    bool evaluating_ = false;
};

#endif // VX_QTCFINSTANCE_H
