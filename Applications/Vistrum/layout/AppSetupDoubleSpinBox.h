#ifndef APPSETUPDOUBLESPINBOX_H
#define APPSETUPDOUBLESPINBOX_H

#include <QDoubleSpinBox>

// Editor of fraction setup items.
class AppSetupDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit AppSetupDoubleSpinBox(QWidget* parent = nullptr);

    // Fewest decimals (2..10) that show each of the numbers unrounded.
    static int decimalsFor(std::initializer_list<double> numbers);

public slots:
    // Range changes are silent; the clamped value signals as usual.
    void setMinMaxVal(double min, double max, double val);
};

#endif // APPSETUPDOUBLESPINBOX_H
