#ifndef APPPLUGINITEMDELEGATE_H
#define APPPLUGINITEMDELEGATE_H

#include <QAbstractItemDelegate>

class QFontMetrics;

// Draws the rows of the plug-in list: status icon, name in bold with the
// short description under it, the version on the right in a colour that
// tells whether the feed announces another revision, and the last error in
// red. GUI thread only.
class AppPluginItemDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // Item data roles of a plug-in list row (display and decoration aside).
    enum Role {
        LibraryNameRole = 256,       // the library's object name: how a row finds its library
        ShortDescRole = 257,
        VersionRole = 258,
        RevisionRole = 259,          // installed revision
        AnnouncedRevisionRole = 260, // newest revision the version feed announces, 0 when none
        ErrorRole = 261
    };

    explicit AppPluginItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The version's colour for an installed and an announced revision.
    static QColor versionColour(int installed, int announced);
    // The error as its row shows it within room pixels; empty without room.
    // A cut keeps the names that say why (an architecture, a missing
    // library) and shortens paths and words first.
    static QString shownError(const QString& error, const QFontMetrics& metrics, int room);
    // The error as the row at the option's rectangle shows it on device.
    static QString rowError(const QStyleOptionViewItem& option, const QModelIndex& index, QPaintDevice* device);

private:
    static int errorRoom(const QRect& textArea, const QString& name, QPaintDevice* device);
};

#endif // APPPLUGINITEMDELEGATE_H
