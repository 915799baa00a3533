#ifndef SYSTEMTRAYPROBE_H
#define SYSTEMTRAYPROBE_H

// Whether the desktop offers a system tray. Many do not (a bare X server,
// many Wayland desktops, the offscreen platform); tests set the answer.
class SystemTrayProbe
{
public:
    enum Answer { AskPlatform, Present, Absent };

    static bool available();
    static void setAnswer(Answer answer);
};

#endif // SYSTEMTRAYPROBE_H
