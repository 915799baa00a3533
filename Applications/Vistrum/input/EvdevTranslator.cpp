/*
 * Gathers evdev events until SYN_REPORT and then emits records for the whole frame. Key changes
 * are queued and movements summed in feed; endFrame turns them into key records or one mouse
 * record and clears the sums. The set of held codes outlives the frames, because resync compares
 * it with the device's key bitmap after lost events and emits just the differences.
 */
#include "EvdevTranslator.h"

#include "RawInputKeyTable.h"

#include <cstdint>

namespace {

#ifndef REL_WHEEL_HI_RES
// Stands in where the kernel headers lack this code, so that the case in feed compiles.
#define REL_WHEEL_HI_RES 0x0b
#endif

// Mouse buttons 1..5 and their down flags (the up flag is the next bit).
int mouseButtonIndex(int code)
{
    // The index places a button's two flag bits: index 2 owns bits 4 and 5. Codes without a flag
    // pair give -1, which callers must skip before shifting.
    switch (code) {
    case BTN_LEFT:
        return 0;
    case BTN_RIGHT:
        return 1;
    case BTN_MIDDLE:
        return 2;
    case BTN_SIDE:
        return 3;
    case BTN_EXTRA:
        return 4;
    default:
        return -1;
    }
}

} // namespace

EvdevTranslator::EvdevTranslator(bool mouse_, bool hiResWheel)
    : mouse(mouse_)
    , hiRes(hiResWheel)
{
}

void EvdevTranslator::feed(const input_event* events, int count, QVector<RawInputRecord>* out)
{
    for (int i = 0; i < count; ++i) {
        const input_event& e = events[i];
        if (e.type == EV_SYN) {
            // The partial frame is discarded, but held is kept: resync needs the state from before
            // the loss.
            if (e.code == SYN_DROPPED) {
                dropping = true;
                keys.clear();
                dx = dy = wheel = wheelHiRes = 0;
                wheelSeen = wheelHiResSeen = false;
            } else if (e.code == SYN_REPORT) {
                if (dropping) {
                    dropping = false;
                    resync(out);
                } else {
                    endFrame(out);
                }
            }
            continue;
        }
        if (dropping)
            continue;
        if (e.type == EV_KEY) {
            keys.append(KeyChange{e.code, e.value});
        } else if (e.type == EV_REL && mouse) {
            switch (e.code) {
            case REL_X:
                dx += e.value;
                break;
            case REL_Y:
                dy += e.value;
                break;
            case REL_WHEEL:
                wheel += e.value;
                wheelSeen = true;
                break;
            case REL_WHEEL_HI_RES:
                wheelHiRes += e.value;
                wheelHiResSeen = true;
                // Stays set from here on. The choice between wheels is made at the frame's end, so
                // a plain wheel event earlier in this same frame is ignored too.
                hiRes = true;
                break;
            default:
                break;
            }
        }
    }
}

void EvdevTranslator::keyRecord(int code, bool down, QVector<RawInputRecord>* out)
{
    // The code is recorded before the table lookup, so keys without a table entry are tracked as
    // well.
    if (down)
        held.insert(code);
    else
        held.remove(code);
    if (mouse)
        return; // buttons go into the frame's record
    const RawInputKeyTable::Key* key = RawInputKeyTable::fromLinux(code);
    if (!key)
        return;
    out->append(RawInputRecord::key(key->makeCode, quint16(key->prefix | (down ? 0 : RawInputRecord::KeyBreak)),
                                    key->virtualKey));
}

void EvdevTranslator::endFrame(QVector<RawInputRecord>* out)
{
    quint16 buttonFlags = 0;
    for (const KeyChange& k : qAsConst(keys)) {
        const bool down = k.value != 0; // 2 is autorepeat, a make
        if (!mouse) {
            keyRecord(k.code, down, out);
            continue;
        }
        const int index = mouseButtonIndex(k.code);
        if (index < 0 || k.value == 2)
            continue;
        if (down)
            held.insert(k.code);
        else
            held.remove(k.code);
        // A right press sets 1 << 2 = 4, its release 1 << 3 = 8; both in one frame end up in the
        // same record.
        buttonFlags |= quint16(1 << (2 * index + (down ? 0 : 1)));
    }
    keys.clear();
    if (mouse) {
        // High-resolution wheels count 120 a notch; the plain wheel is then ignored.
        qint64 w = 0;
        bool wheelMoved = false;
        if (hiRes) {
            w = wheelHiRes;
            wheelMoved = wheelHiResSeen;
        } else {
            w = wheel * 120;
            wheelMoved = wheelSeen;
        }
        // Tested by the seen flag, not the sum: steps that cancel out still give a wheel record,
        // with data 0.
        if (wheelMoved)
            buttonFlags |= RawInputRecord::Wheel;
        if (dx != 0 || dy != 0 || buttonFlags != 0) {
            // The data field has 16 bits, so 300 plain notches, 36000, are held at 32767 instead
            // of wrapping to a negative turn.
            const qint16 data = qint16(qBound<qint64>(-32768, w, 32767));
            auto clamp32 = [](qint64 v) { return qint32(qBound<qint64>(INT32_MIN, v, INT32_MAX)); };
            out->append(RawInputRecord::mouse(0, buttonFlags, quint16(data), clamp32(dx), clamp32(dy)));
        }
    }
    dx = dy = wheel = wheelHiRes = 0;
    wheelSeen = wheelHiResSeen = false;
}

void EvdevTranslator::resync(QVector<RawInputRecord>* out)
{
    QByteArray bits;
    // Without a bitmap nothing is emitted and held stays as it was.
    if (!keyState || !keyState(&bits))
        return;
    // Code 30 is bit 6 of byte 3; codes past the bitmap's end count as up.
    auto isDown = [&bits](int code) { return code / 8 < bits.size() && (uchar(bits.at(code / 8)) >> (code % 8)) & 1; };
    quint16 buttonFlags = 0;
    // A copy, since the loop removes codes from held.
    const QSet<int> before = held;
    for (int code : before) {
        if (isDown(code))
            continue;
        if (mouse) {
            const int index = mouseButtonIndex(code);
            held.remove(code);
            if (index >= 0)
                buttonFlags |= quint16(1 << (2 * index + 1));
        } else {
            keyRecord(code, false, out);
        }
    }
    // Presses follow the releases; codes already held are skipped, so they give no second make.
    for (int code = 0; code < bits.size() * 8 && code <= KEY_MAX; ++code) {
        if (!isDown(code) || held.contains(code))
            continue;
        if (mouse) {
            const int index = mouseButtonIndex(code);
            if (index < 0)
                continue;
            held.insert(code);
            buttonFlags |= quint16(1 << (2 * index));
        } else {
            keyRecord(code, true, out);
        }
    }
    if (mouse && buttonFlags)
        out->append(RawInputRecord::mouse(0, buttonFlags, 0, 0, 0));
}
