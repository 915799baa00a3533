#ifndef VX_CFRULE_H
#define VX_CFRULE_H

#include <QList>
#include <QString>
#include <QVector>

class VX_QtSetupItem;

// One rule line of a rules instance, parsed against its declared source
// and target items:
//
//   [Target] = operand
//   if cond then [Target] = operand [else [Target] = operand]
//
// cond is comparisons joined by "and" (binds first) and "or"; a comparison
// is operand op operand with op one of = == != <> < <= > >=; an operand is
// a [Source] item, a whole number or a "text" (\" and \\ escaped).
// Keywords ignore case. Blank lines and lines starting with # or // are
// comments. Two operands that both read as whole numbers compare as
// numbers, otherwise as texts.
class VX_CFRule
{
public:
    VX_CFRule();

    // Empty on success, else why the line is not a rule.
    QString parse(const QString& line, const QList<VX_QtSetupItem*>& sources,
                  const QList<VX_QtSetupItem*>& targets);
    bool isComment() const { return comment_; }

    // Runs the rule once; empty on success, else why nothing was set.
    QString evaluate() const;

    // An item's value as rule text, and setting an item from rule text
    // (numbers are kept within an integer item's range).
    static QString valueOf(const VX_QtSetupItem* item);
    static QString assign(VX_QtSetupItem* item, const QString& value);

private:
    struct Operand {
        VX_QtSetupItem* item = nullptr;
        QString literal;
    };
    enum Op { Eq, Ne, Lt, Le, Gt, Ge };
    struct Comparison {
        Operand left;
        Op op = Eq;
        Operand right;
    };
    struct Assignment {
        VX_QtSetupItem* target = nullptr;
        Operand value;
    };

    static QString textOf(const Operand& operand);
    static bool holds(const Comparison& c);

    bool comment_ = true;
    // Alternatives ("or") of conjunctions ("and"); empty: always true.
    QVector<QVector<Comparison>> condition_;
    Assignment then_;
    Assignment else_;
    bool hasElse_ = false;
};

#endif // VX_CFRULE_H
