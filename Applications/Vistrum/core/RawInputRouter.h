#ifndef RAWINPUTROUTER_H
#define RAWINPUTROUTER_H

class EventRawInput;

// Hands every input the raw-input model announces to each GUI-side object,
// which passes it on to its plug-in object when one of its items listens.
class RawInputRouter
{
public:
    // Idempotent; the objects call it when the first of them is made.
    static bool install();
    static void route(EventRawInput* event);
};

#endif // RAWINPUTROUTER_H
