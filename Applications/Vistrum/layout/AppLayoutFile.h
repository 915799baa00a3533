#ifndef APPLAYOUTFILE_H
#define APPLAYOUTFILE_H

#include <initializer_list>

#include <QHash>
#include <QString>
#include <QVector>
#include <QXmlStreamReader>

class AppInstance;
class AppInstanceTree;
class QXmlStreamWriter;

// The layout file's per-instance reader and writer: one nested "instance"
// element per instance. Reading runs in four passes: parse into the
// instances' load records, map file ids to instances, place the instances
// in the tree, resolve the references. GUI thread only.
class AppLayoutFile
{
public:
    // File id to instance, for one load; a later instance with an id
    // already given takes it over. Files written here number their
    // instances 1..n, so ids up to about twice the count index a table;
    // any others go to a hash.
    class IdMap
    {
    public:
        void insert(qint32 id, AppInstance* inst);
        AppInstance* value(qint32 id) const;

    private:
        QVector<AppInstance*> table_;
        QHash<qint32, AppInstance*> others_;
        int count_ = 0;
    };
    // Instance to file id, for one save.
    using FileIds = QHash<const AppInstance*, qint32>;

    // Reals as the file has them: at most six significant digits.
    static QString real(double v);

    // Names and paths in a form XML can carry: a character XML 1.0 cannot
    // hold in an attribute (or, with text set, in element text) is written
    // as %XX (%uXXXX above 0xFF); a "%" that would read as such an escape
    // is written as %25. Every other text is written as it is.
    static QString escapeName(const QString& name, bool text = false);
    // The name escapeName was given.
    static QString unescapeName(const QString& written, bool text = false);
    // The same for a name read from a file, sharing like's text when the
    // name is that text (siblings mostly repeat their names).
    static QString unescapeName(const QStringRef& written, const QString& like);

    // Whether text is the Latin-1 text latin. Reading a layout compares
    // names some fifty times per instance: this is the short way.
    static bool isText(const QStringRef& text, QLatin1String latin)
    {
        if (text.size() != latin.size())
            return false;
        const QChar* p = text.unicode();
        const char* q = latin.data();
        for (int i = 0; i < latin.size(); ++i) {
            if (p[i].unicode() != uchar(q[i]))
                return false;
        }
        return true;
    }
    // Where text stands in names, -1 when it is none of them: the lengths
    // tell most names apart before any character is compared.
    static int nameIndex(const QStringRef& text, std::initializer_list<QLatin1String> names)
    {
        int i = 0;
        for (const QLatin1String& name : names) {
            if (isText(text, name))
                return i;
            ++i;
        }
        return -1;
    }
    // The value of the first attribute of that qualified name, as
    // QXmlStreamAttributes::value gives it.
    static QStringRef attribute(const QXmlStreamAttributes& attributes, QLatin1String name);

    // Whether the reader may be at its end after reading a token of this
    // type (only then does atEnd() hold): asking the reader at every
    // token of a layout costs more than this look.
    static bool mayHaveEnded(QXmlStreamReader::TokenType type)
    {
        return type == QXmlStreamReader::NoToken || type == QXmlStreamReader::Invalid
               || type == QXmlStreamReader::EndDocument;
    }

    // QStringRef::toInt's reading, the usual short numbers the short way.
    static int toInt(const QStringRef& text);

    // Ids 1..n for the instance and all its descendants, depth first: they
    // only have to be unique within the one file written now.
    static FileIds numberInstances(const AppInstance* top);

    // Writes the instance's element with its setup items and children.
    static void save(const AppInstance* inst, QXmlStreamWriter& writer, const FileIds& ids);

    // Deepest nesting of instance elements a layout may have (the root's
    // element is level 1). Every pass over the tree, and Qt's scene, calls
    // itself once per level; no real layout comes near this.
    static constexpr int maxDepth = 64;

    // Reading one element a token at a time, so that a read can stop
    // between any two tokens: the caller keeps the stack of open elements.
    // The "instance" start tag the reader stands on begins inst's load
    // record; false (the reason as the reader's error) when it is another tag.
    static bool beginInstance(AppInstance* inst, QXmlStreamReader& reader, AppInstance* parent);
    // The child whose start tag the reader stands on inside inst, made and
    // begun; null when it would lie deeper than maxDepth (depth is inst's level).
    static AppInstance* beginChild(AppInstance* inst, QXmlStreamReader& reader, int depth);
    // Reads the start tag the reader stands on inside inst; true when it is
    // a child "instance", which the caller begins.
    static bool readElement(AppInstance* inst, QXmlStreamReader& reader, const AppInstance* previous,
                            qint64 startLine);
    // child's end tag was read: it joins its parent's record.
    static void endChild(AppInstance* parent, AppInstance* child, const QXmlStreamReader& reader);

    // Maps the file ids of inst and all read below it; preOrder and
    // postOrder (when given) receive the instances in those orders.
    static void buildIdMap(AppInstance* inst, IdMap& map, QVector<AppInstance*>* preOrder = nullptr,
                           QVector<AppInstance*>* postOrder = nullptr);
    // Inserts the instance into the tree (when there is one) under the
    // parent it was read under and sets its position; its parent first.
    static void place(AppInstance* inst, AppInstanceTree* tree);
    // Numbers the children read under inst 0..n-1 in the order of the z
    // values read; once every one of them is placed.
    static void orderChildren(AppInstance* inst, AppInstanceTree* tree);
    // Sets the references read; its parent's first. The instance keeps its
    // record, and so renders nothing, until finishLoad.
    static void resolveReferences(AppInstance* inst, const IdMap& map);
    // Drops the record and asks for a render; after every descendant's.
    static void finishLoad(AppInstance* inst);

    // After a failed read: ends and deletes the instances read below inst
    // (none of them is in the tree yet) and drops inst's load record.
    static void discardLoaded(AppInstance* inst);

    // The load-logging lines, while verbose load logging is on.
    static void logStep(const char* step);
    static void logLine(qint64 line, const QString& html);
};

#endif // APPLAYOUTFILE_H
