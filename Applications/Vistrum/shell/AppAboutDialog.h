#ifndef APPABOUTDIALOG_H
#define APPABOUTDIALOG_H

#include <QDialog>

// The About box: the program's version, build and architecture, its maker
// and where to find help. Not modal; shows itself.
class AppAboutDialog : public QDialog
{
public:
    explicit AppAboutDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AppAboutDialog() override;
};

#endif // APPABOUTDIALOG_H
