#ifndef INSTANCESIZE_H
#define INSTANCESIZE_H

// The size rule of an instance's sides, which the window's half (laying out)
// and the plug-in's half (answering a render) both apply.
class InstanceSize
{
public:
    // Largest size the rule gives.
    static constexpr int maxSize = 800;

    // Rounding of the layout: halves go upward (12.5 -> 13, -2.5 -> -2).
    static double round(double v);
    // Into the rule's range, 0 for NaN.
    static double clamp(double v);
    // The size of a side from its units and modifier, its position and the
    // reference's position and size; fallback for units that give none.
    static double fromRef(int units, int mod, double pos, double fallback, double refPos, double refSize);
};

#endif // INSTANCESIZE_H
