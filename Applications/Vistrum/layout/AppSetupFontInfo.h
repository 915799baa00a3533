#ifndef APPSETUPFONTINFO_H
#define APPSETUPFONTINFO_H

#include <QFont>
#include <QWidget>

class QComboBox;
class QFontComboBox;
class QToolButton;

// Editor of font setup items: family, point size, bold and italic. Values
// cross as QFont::toString() texts.
class AppSetupFontInfo : public QWidget
{
    Q_OBJECT

public:
    explicit AppSetupFontInfo(QWidget* parent = nullptr);

    QFont font;
    QFontComboBox* fontCombo;
    QComboBox* sizeCombo;
    QToolButton* boldButton;
    QToolButton* italicButton;

signals:
    void textEdited(QString s);

public slots:
    // From the item: shows the font and emits nothing.
    void setText(QString s);
    // Only the child controls follow; the editor itself stays enabled.
    void setEnabled(bool b);
    void setBold(bool b);
    void setItalic(bool b);
    void fontnameChanged();
    void fontsizeChanged();

private:
    void fillSizes();
};

#endif // APPSETUPFONTINFO_H
