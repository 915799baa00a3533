#ifndef APPSETUPCOLORINFO_H
#define APPSETUPCOLORINFO_H

#include <QColor>
#include <QWidget>

class QFrame;
class QLineEdit;
class QSpinBox;
class QToolButton;

// Editor of colour setup items: a name, an alpha box, a swatch and a picker
// button. Values cross as 32-bit ARGB (QColor::rgba()).
class AppSetupColorInfo : public QWidget
{
    Q_OBJECT

public:
    explicit AppSetupColorInfo(QWidget* parent = nullptr);

    QColor color;
    QLineEdit* nameEdit;
    QSpinBox* alphaSpin;
    QFrame* swatch;
    QToolButton* pickButton;

signals:
    void valueChanged(int v);

public slots:
    // Only the child controls follow; the editor itself stays enabled.
    void setEnabled(bool b);
    // From the item: shows the value and emits nothing.
    void setValue(int n);
    void setColorName(QString s);
    void setColorAlpha(int newalpha);
    void colorPicker();

private:
    void paintSwatch();
};

#endif // APPSETUPCOLORINFO_H
