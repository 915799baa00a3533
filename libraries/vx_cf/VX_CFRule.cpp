/*
 * Turns one line of text into a rule that sets one setup item, with or without a condition.
 * parse() cuts the line into tokens, reads them left to right through a shared cursor and looks up
 * bracketed names in the given item lists. evaluate() later fetches the items' current values as
 * text, tests the condition and assigns the result. Problems travel back as message strings, and
 * an empty string means success.
 */
#include "VX_CFRule.h"

#include <climits>

#include "VX_QtSetupItem.h"
#include "VX_Qt_QString.h"

namespace {

enum class Kind { Ref, Text, Number, Word, Op };

struct Token {
    Kind kind;
    QString text;
};

bool isIntegerType(int type)
{
    return type == VX_SETUP_INTEGER || type == VX_SETUP_COLOR || type == VX_SETUP_SLIDER
        || type == VX_SETUP_PROGRESS || type == VX_SETUP_LIST || type == VX_SETUP_LISTBOX;
}

bool hasRange(int type)
{
    // Colours and lists are integers too, but they have no limits: for lists, the same union bytes
    // hold the pointer to the entries.
    return type == VX_SETUP_INTEGER || type == VX_SETUP_SLIDER || type == VX_SETUP_PROGRESS;
}

bool isTextType(int type)
{
    // The range runs from type 8 to 13, text to input value, so it depends on the order of the
    // enum.
    return (type >= VX_SETUP_TEXT && type <= VX_SETUP_INPUTVALUE) || type == VX_SETUP_BUTTON
        || type == VX_SETUP_HTML;
}

// Accepts a whole number with blanks around it and leaves *value alone on failure. A null value
// pointer just tests the text.
bool toNumber(const QString& text, qlonglong* value)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

QString tokenize(const QString& line, QVector<Token>* tokens)
{
    const int n = line.size();
    int i = 0;
    while (i < n) {
        const QChar c = line.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            // The name ends at the first "]" and knows no escapes; blanks inside the brackets are
            // dropped, so "[ a ]" names the item "a".
            const int end = line.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                return QStringLiteral("missing \"]\"");
            tokens->append({ Kind::Ref, line.mid(i + 1, end - i - 1).trimmed() });
            i = end + 1;
        } else if (c == QLatin1Char('"')) {
            QString text;
            ++i;
            bool closed = false;
            while (i < n) {
                QChar d = line.at(i++);
                if (d == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                // A backslash takes the next character literally, so \" puts a quote into the text
                // without ending it, and \n gives a plain "n".
                if (d == QLatin1Char('\\') && i < n)
                    d = line.at(i++);
                text.append(d);
            }
            if (!closed)
                return QStringLiteral("missing closing quote");
            // A minus sign belongs to the number only when a digit follows directly: "-5" is one
            // token, "- 5" is an error.
            tokens->append({ Kind::Text, text });
        } else if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < n && line.at(i + 1).isDigit())) {
            const int start = i++;
            while (i < n && line.at(i).isDigit())
                ++i;
            const QString digits = line.mid(start, i - start);
            // Digits beyond the 64-bit range are refused while parsing.
            if (!toNumber(digits, nullptr))
                return QStringLiteral("number %1 is too large").arg(digits);
            tokens->append({ Kind::Number, digits });
        } else if (c.isLetter()) {
            const int start = i;
            while (i < n && line.at(i).isLetter())
                ++i;
            // Lower case makes "IF" and "Then" work as keywords.
            tokens->append({ Kind::Word, line.mid(start, i - start).toLower() });
        } else if (QStringLiteral("=!<>").contains(c)) {
            QString op(c);
            // Two characters are tried first, so "<=" becomes one operator and not "<" followed by
            // "=".
            if (i + 1 < n && QStringLiteral("=>").contains(line.at(i + 1))) {
                const QString two = line.mid(i, 2);
                if (two == QLatin1String("==") || two == QLatin1String("!=") || two == QLatin1String("<=")
                    || two == QLatin1String(">=") || two == QLatin1String("<>"))
                    op = two;
            }
            if (op == QLatin1String("!"))
                return QStringLiteral("unexpected \"!\"");
            tokens->append({ Kind::Op, op });
            i += op.size();
        } else {
            return QStringLiteral("unexpected \"%1\"").arg(c);
        }
    }
    return QString();
}

VX_QtSetupItem* findItem(const QList<VX_QtSetupItem*>& items, const QString& name)
{
    // With duplicate names the first item in the list wins. The match is case-sensitive.
    for (VX_QtSetupItem* item : items) {
        if (item && item->name() == name)
            return item;
    }
    return nullptr;
}

// The tokens of a rule line and the reader's place in them.
struct Cursor {
    const QVector<Token>& tokens;
    int pos = 0;

    // The at...() tests include the end check, so readers can call them after the last token; they
    // do not move pos.
    bool atEnd() const { return pos >= tokens.size(); }
    bool at(Kind kind) const { return !atEnd() && tokens[pos].kind == kind; }
    bool atWord(const char* word) const { return at(Kind::Word) && tokens[pos].text == QLatin1String(word); }
};

// The readers below are templates over the rule's own parts, whose public
// members are all they use.
template <typename Operand>
QString readOperand(Cursor& in, const QList<VX_QtSetupItem*>& sources, Operand* out)
{
    if (in.atEnd())
        return QStringLiteral("a value is missing at the end");
    const Token& t = in.tokens[in.pos++];
    // A reference stores the item, not its value, so each evaluation sees the value of that
    // moment. Quoted text and numbers both become plain literal text.
    switch (t.kind) {
    case Kind::Ref:
        out->item = findItem(sources, t.text);
        if (!out->item)
            return QStringLiteral("\"%1\" is not an item the rules can read").arg(t.text);
        return QString();
    case Kind::Text:
    case Kind::Number:
        out->literal = t.text;
        return QString();
    default:
        return QStringLiteral("a value was expected before \"%1\"").arg(t.text);
    }
}

// Reads "[target] = value". Targets and sources are separate lists, so an item may be readable but
// not settable, or the reverse.
template <typename Assignment>
QString readAssignment(Cursor& in, const QList<VX_QtSetupItem*>& sources, const QList<VX_QtSetupItem*>& targets,
                       Assignment* out)
{
    if (!in.at(Kind::Ref))
        return QStringLiteral("an item to set, in brackets, was expected");
    const QString name = in.tokens[in.pos++].text;
    out->target = findItem(targets, name);
    if (!out->target)
        return QStringLiteral("\"%1\" is not an item the rules can set").arg(name);
    if (!in.at(Kind::Op) || in.tokens[in.pos].text != QLatin1String("="))
        return QStringLiteral("\"=\" was expected after [%1]").arg(name);
    ++in.pos;
    return readOperand(in, sources, &out->value);
}

// Comparisons joined by "and" and "or", up to and with "then".
template <typename Comparison, typename OpOf>
QString readCondition(Cursor& in, const QList<VX_QtSetupItem*>& sources, OpOf opOf,
                      QVector<QVector<Comparison>>* condition)
{
    // Collects the comparisons of one "and" group. "or" closes the group, so "and" binds tighter:
    // "a and b or c" gives the groups {a, b} and {c}.
    QVector<Comparison> conjunction;
    QString error;
    for (;;) {
        Comparison c;
        if (!(error = readOperand(in, sources, &c.left)).isEmpty())
            return error;
        if (!in.at(Kind::Op))
            return QStringLiteral("a comparison was expected");
        c.op = opOf(in.tokens[in.pos++].text);
        if (!(error = readOperand(in, sources, &c.right)).isEmpty())
            return error;
        conjunction.append(c);
        if (in.atWord("and")) {
            ++in.pos;
        } else if (in.atWord("or")) {
            ++in.pos;
            condition->append(conjunction);
            conjunction.clear();
        } else if (in.atWord("then")) {
            ++in.pos;
            // The last group has no "or" behind it and must be added here, or its comparisons
            // would be lost.
            condition->append(conjunction);
            return QString();
        } else {
            return QStringLiteral("\"then\" was expected");
        }
    }
}


} // namespace

VX_CFRule::VX_CFRule() = default;

QString VX_CFRule::parse(const QString& line, const QList<VX_QtSetupItem*>& sources,
                         const QList<VX_QtSetupItem*>& targets)
{
    *this = VX_CFRule();
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1String("//")))
        return QString();

    QVector<Token> tokens;
    QString error = tokenize(trimmed, &tokens);
    if (!error.isEmpty())
        return error;

    // Falling through to Ge is exact, because tokenize() lets no operator but ">=" get that far.
    const auto opOf = [](const QString& op) {
        if (op == QLatin1String("=") || op == QLatin1String("=="))
            return Eq;
        if (op == QLatin1String("!=") || op == QLatin1String("<>"))
            return Ne;
        if (op == QLatin1String("<"))
            return Lt;
        if (op == QLatin1String("<="))
            return Le;
        if (op == QLatin1String(">"))
            return Gt;
        return Ge;
    };
    Cursor in{tokens};
    if (in.atWord("if")) {
        ++in.pos;
        if (!(error = readCondition(in, sources, opOf, &condition_)).isEmpty())
            return error;
        if (!(error = readAssignment(in, sources, targets, &then_)).isEmpty())
            return error;
        if (in.atWord("else")) {
            ++in.pos;
            hasElse_ = true;
            if (!(error = readAssignment(in, sources, targets, &else_)).isEmpty())
                return error;
        }
    } else if (!(error = readAssignment(in, sources, targets, &then_)).isEmpty()) {
        // Without "if" the condition stays empty, which evaluate() takes as met.
        return error;
    }
    // Anything left over is an error, such as a second assignment after the first.
    if (!in.atEnd())
        return QStringLiteral("unexpected \"%1\" at the end").arg(tokens[in.pos].text);
    // Cleared only once the whole line was read, after every error return.
    comment_ = false;
    return QString();
}

QString VX_CFRule::textOf(const Operand& operand)
{
    return operand.item ? valueOf(operand.item) : operand.literal;
}

bool VX_CFRule::holds(const Comparison& c)
{
    const QString a = textOf(c.left);
    const QString b = textOf(c.right);
    qlonglong x = 0;
    qlonglong y = 0;
    int order;
    // Numbers are compared as numbers when both sides are whole numbers, even quoted ones: "9" is
    // less than "10". Otherwise the texts are compared by character, case-sensitively, which puts
    // "9x" after "10".
    if (toNumber(a, &x) && toNumber(b, &y))
        order = x < y ? -1 : (x > y ? 1 : 0);
    else
        order = a.compare(b);
    switch (c.op) {
    case Eq: return order == 0;
    case Ne: return order != 0;
    case Lt: return order < 0;
    case Le: return order <= 0;
    case Gt: return order > 0;
    case Ge: return order >= 0;
    }
    return false;
}

QString VX_CFRule::evaluate() const
{
    if (comment_)
        return QString();
    // One group whose comparisons all hold is enough; the remaining groups are then not tested.
    bool matched = condition_.isEmpty();
    for (const QVector<Comparison>& conjunction : condition_) {
        bool all = true;
        for (const Comparison& c : conjunction)
            all = all && holds(c);
        if (all) {
            matched = true;
            break;
        }
    }
    if (matched)
        return assign(then_.target, textOf(then_.value));
    if (hasElse_)
        return assign(else_.target, textOf(else_.value));
    // An unmet condition without "else" changes nothing and is no error.
    return QString();
}

QString VX_CFRule::valueOf(const VX_QtSetupItem* item)
{
    if (!item)
        return QString();
    const vx_setup_item_t* rec = item->record();
    if (isIntegerType(rec->type))
        return QString::number(rec->data.integer);
    // Any non-zero value reads as 1, so a rule can compare with 1.
    if (rec->type == VX_SETUP_BOOLEAN)
        return QString::number(rec->data.integer != 0 ? 1 : 0);
    if (const VX_Qt_QString* text = qobject_cast<const VX_Qt_QString*>(item))
        return text->value();
    // Other text items are read from the record's buffer, stopping at the NUL or at param.size,
    // whichever comes first.
    if (isTextType(rec->type) && rec->data.text && rec->param.size)
        return QString::fromUtf8(rec->data.text, int(qstrnlen(rec->data.text, rec->param.size)));
    return QString();
}

QString VX_CFRule::assign(VX_QtSetupItem* item, const QString& value)
{
    if (!item)
        return QStringLiteral("no item to set");
    const vx_setup_item_t* rec = item->record();
    if (isIntegerType(rec->type) || rec->type == VX_SETUP_BOOLEAN) {
        qlonglong v = 0;
        if (!toNumber(value, &v))
            return QStringLiteral("\"%1\" is not a whole number for \"%2\"").arg(value, item->name());
        if (rec->type == VX_SETUP_BOOLEAN) {
            // The argument's type picks the setter: a bool here, an int or a QString below.
            item->setValue(v != 0);
            return QString();
        }
        qlonglong lo = INT_MIN;
        qlonglong hi = INT_MAX;
        // Limits count only when they are in order; otherwise the full int range applies. With 0
        // to 100, a value of 250 is set as 100.
        if (hasRange(rec->type) && rec->param.integer.min <= rec->param.integer.max) {
            lo = rec->param.integer.min;
            hi = rec->param.integer.max;
        }
        // Clamping comes before the cast, so 3000000000 without narrower limits becomes 2147483647
        // and does not wrap.
        item->setValue(int(qBound(lo, v, hi)));
        return QString();
    }
    if (isTextType(rec->type)) {
        item->setValue(value);
        return QString();
    }
    // Fractions, PNG data and images end here.
    return QStringLiteral("\"%1\" cannot be set by rules").arg(item->name());
}
