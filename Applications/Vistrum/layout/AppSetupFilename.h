#ifndef APPSETUPFILENAME_H
#define APPSETUPFILENAME_H

#include <QWidget>

class QLineEdit;
class QToolButton;

// Editor of file name setup items: paths are shown relative to the current
// layout's folder; a browse button opens a file dialog.
class AppSetupFilename : public QWidget
{
    Q_OBJECT

public:
    explicit AppSetupFilename(QWidget* parent = nullptr);

    QLineEdit* lineEdit;
    QToolButton* browseButton;

signals:
    void textEdited(QString);

public slots:
    // Only the child controls follow; the editor itself stays enabled.
    void setEnabled(bool b);
    // From the item: shows the path and emits nothing.
    void setText(QString path);
    void selectFile();
};

#endif // APPSETUPFILENAME_H
