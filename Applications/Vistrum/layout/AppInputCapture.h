#ifndef APPINPUTCAPTURE_H
#define APPINPUTCAPTURE_H

#include <QString>

#include <functional>

// The input editors reach the capture dialog through here, so that tests can
// choose an input instead of a user. Without a handler nothing is captured.
class AppInputCapture
{
public:
    struct Choice {
        bool accepted = false;
        QString text;     // readable description of the input
        QString control;  // control id
        int flags = 0;
    };
    using Handler = std::function<Choice()>;

    // An empty handler restores the default.
    static void setHandler(Handler handler);
    // Runs the capture modally; the dialog is gone when this returns.
    static Choice capture();
};

#endif // APPINPUTCAPTURE_H
