/*
 * Maps Linux key codes to set-1 make codes, prefixes, virtual keys and names through one constant
 * table. fromLinux() searches it by key code; keyName() goes the other way, from a packed item to
 * a name. Both scan from the top and take the first match, so the order of rows matters wherever
 * two of them share the values compared.
 */
#include "RawInputKeyTable.h"

#include "RawInputRecord.h"

namespace {

constexpr quint8 E0 = RawInputRecord::KeyE0;
constexpr quint8 E1 = RawInputRecord::KeyE1;

// Codes 1..88 are the set-1 make codes themselves; the rest carry a prefix.
// Virtual keys are the generic ones (Shift, Ctrl, Alt for both sides).
const RawInputKeyTable::Key keys[] = {
    {1, 0x01, 0, 0x1B, "Esc"},
    {2, 0x02, 0, 0x31, "1"}, {3, 0x03, 0, 0x32, "2"}, {4, 0x04, 0, 0x33, "3"}, {5, 0x05, 0, 0x34, "4"},
    {6, 0x06, 0, 0x35, "5"}, {7, 0x07, 0, 0x36, "6"}, {8, 0x08, 0, 0x37, "7"}, {9, 0x09, 0, 0x38, "8"},
    {10, 0x0A, 0, 0x39, "9"}, {11, 0x0B, 0, 0x30, "0"},
    {12, 0x0C, 0, 0xBD, "-"}, {13, 0x0D, 0, 0xBB, "="}, {14, 0x0E, 0, 0x08, "Backspace"},
    {15, 0x0F, 0, 0x09, "Tab"},
    {16, 0x10, 0, 0x51, "Q"}, {17, 0x11, 0, 0x57, "W"}, {18, 0x12, 0, 0x45, "E"}, {19, 0x13, 0, 0x52, "R"},
    {20, 0x14, 0, 0x54, "T"}, {21, 0x15, 0, 0x59, "Y"}, {22, 0x16, 0, 0x55, "U"}, {23, 0x17, 0, 0x49, "I"},
    {24, 0x18, 0, 0x4F, "O"}, {25, 0x19, 0, 0x50, "P"},
    {26, 0x1A, 0, 0xDB, "["}, {27, 0x1B, 0, 0xDD, "]"}, {28, 0x1C, 0, 0x0D, "Enter"},
    {29, 0x1D, 0, 0x11, "Ctrl"},
    {30, 0x1E, 0, 0x41, "A"}, {31, 0x1F, 0, 0x53, "S"}, {32, 0x20, 0, 0x44, "D"}, {33, 0x21, 0, 0x46, "F"},
    {34, 0x22, 0, 0x47, "G"}, {35, 0x23, 0, 0x48, "H"}, {36, 0x24, 0, 0x4A, "J"}, {37, 0x25, 0, 0x4B, "K"},
    {38, 0x26, 0, 0x4C, "L"},
    {39, 0x27, 0, 0xBA, ";"}, {40, 0x28, 0, 0xDE, "'"}, {41, 0x29, 0, 0xC0, "`"},
    {42, 0x2A, 0, 0x10, "Shift"}, {43, 0x2B, 0, 0xDC, "\\"},
    {44, 0x2C, 0, 0x5A, "Z"}, {45, 0x2D, 0, 0x58, "X"}, {46, 0x2E, 0, 0x43, "C"}, {47, 0x2F, 0, 0x56, "V"},
    {48, 0x30, 0, 0x42, "B"}, {49, 0x31, 0, 0x4E, "N"}, {50, 0x32, 0, 0x4D, "M"},
    {51, 0x33, 0, 0xBC, ","}, {52, 0x34, 0, 0xBE, "."}, {53, 0x35, 0, 0xBF, "/"},
    {54, 0x36, 0, 0x10, "Right Shift"}, {55, 0x37, 0, 0x6A, "Num *"}, {56, 0x38, 0, 0x12, "Alt"},
    {57, 0x39, 0, 0x20, "Space"}, {58, 0x3A, 0, 0x14, "Caps Lock"},
    {59, 0x3B, 0, 0x70, "F1"}, {60, 0x3C, 0, 0x71, "F2"}, {61, 0x3D, 0, 0x72, "F3"}, {62, 0x3E, 0, 0x73, "F4"},
    {63, 0x3F, 0, 0x74, "F5"}, {64, 0x40, 0, 0x75, "F6"}, {65, 0x41, 0, 0x76, "F7"}, {66, 0x42, 0, 0x77, "F8"},
    {67, 0x43, 0, 0x78, "F9"}, {68, 0x44, 0, 0x79, "F10"},
    {69, 0x45, 0, 0x90, "Num Lock"}, {70, 0x46, 0, 0x91, "Scroll Lock"},
    {71, 0x47, 0, 0x67, "Num 7"}, {72, 0x48, 0, 0x68, "Num 8"}, {73, 0x49, 0, 0x69, "Num 9"},
    {74, 0x4A, 0, 0x6D, "Num -"},
    {75, 0x4B, 0, 0x64, "Num 4"}, {76, 0x4C, 0, 0x65, "Num 5"}, {77, 0x4D, 0, 0x66, "Num 6"},
    {78, 0x4E, 0, 0x6B, "Num +"},
    {79, 0x4F, 0, 0x61, "Num 1"}, {80, 0x50, 0, 0x62, "Num 2"}, {81, 0x51, 0, 0x63, "Num 3"},
    {82, 0x52, 0, 0x60, "Num 0"}, {83, 0x53, 0, 0x6E, "Num Del"},
    {86, 0x56, 0, 0xE2, "<"},
    {87, 0x57, 0, 0x7A, "F11"}, {88, 0x58, 0, 0x7B, "F12"},
    {96, 0x1C, E0, 0x0D, "Num Enter"},
    {97, 0x1D, E0, 0x11, "Right Ctrl"},
    {98, 0x35, E0, 0x6F, "Num /"},
    {99, 0x37, E0, 0x2C, "Prnt Scrn"},
    {100, 0x38, E0, 0x12, "Right Alt"},
    {102, 0x47, E0, 0x24, "Home"},
    {103, 0x48, E0, 0x26, "Up"},
    {104, 0x49, E0, 0x21, "Page Up"},
    {105, 0x4B, E0, 0x25, "Left"},
    {106, 0x4D, E0, 0x27, "Right"},
    {107, 0x4F, E0, 0x23, "End"},
    {108, 0x50, E0, 0x28, "Down"},
    {109, 0x51, E0, 0x22, "Page Down"},
    {110, 0x52, E0, 0x2D, "Insert"},
    {111, 0x53, E0, 0x2E, "Delete"},
    {119, 0x1D, E1, 0x13, "Pause"},
    {125, 0x5B, E0, 0x5B, "Left Windows"},
    {126, 0x5C, E0, 0x5C, "Right Windows"},
    {127, 0x5D, E0, 0x5D, "Application"},
};

} // namespace

// Returns a pointer into the static table, valid for the life of the process and not to be
// deleted. Codes without a row, such as 84 or 101, give null, which the caller must check.
const RawInputKeyTable::Key* RawInputKeyTable::fromLinux(int code)
{
    for (const Key& k : keys) {
        if (k.linuxCode == code)
            return &k;
    }
    return nullptr;
}

// Finds the name in two passes: an exact match on make code, prefix and virtual key, then one
// without the virtual key.
QString RawInputKeyTable::keyName(int item)
{
    // The item holds the virtual key in bits 0-15, the make code in bits 16-23 and the prefix flag
    // in bit 24. So 0x011D0011 is make code 0x1D, prefixed, virtual key 0x11: Right Ctrl. With
    // 0x13 in the low bits it is Pause, and without bit 24 0x001D0011 is the left Ctrl.
    const int make = (item >> 16) & 0xFF;
    const bool prefixed = (item & 0x01000000) != 0;
    const int virtualKey = item & 0xFFFF;
    // Pause and Right Ctrl share a prefixed make code: the virtual key tells.
    for (const Key& k : keys) {
        // One flag stands for both prefixes, so E0 and E1 rows compare alike here.
        if (k.makeCode == make && (k.prefix != 0) == prefixed && k.virtualKey == virtualKey)
            return QString::fromLatin1(k.name);
    }
    // Catches a key sent with another virtual key than the table's. For 0x00470024 the first pass
    // fails, as Home (0x24) has a prefix in its row, and this one gives "Num 7" by make code 0x47.
    // A prefixed 0x1D with an unknown virtual key becomes "Right Ctrl", whose row comes before
    // Pause.
    for (const Key& k : keys) {
        if (k.makeCode == make && (k.prefix != 0) == prefixed)
            return QString::fromLatin1(k.name);
    }
    // A null string tells the caller that the table has no such key.
    return QString();
}
