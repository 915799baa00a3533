#ifndef RAWINPUTKEYTABLE_H
#define RAWINPUTKEYTABLE_H

#include <QString>
#include <QtGlobal>

// Linux key codes as the set-1 make codes, E0/E1 prefixes and virtual keys
// that keyboard items are made of, and readable key names (display only).
class RawInputKeyTable
{
public:
    struct Key
    {
        quint16 linuxCode;
        quint8 makeCode;
        quint8 prefix; // 0, RawInputRecord::KeyE0 or RawInputRecord::KeyE1
        quint16 virtualKey;
        const char* name;
    };

    // The key for a Linux key code; null for a code without one.
    static const Key* fromLinux(int code);
    // The name of a keyboard item (make code in bits 16..23, bit 24 for a
    // prefixed key); empty when no key has that make code.
    static QString keyName(int item);
};

#endif // RAWINPUTKEYTABLE_H
