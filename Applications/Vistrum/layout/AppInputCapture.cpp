#include "AppInputCapture.h"

namespace {
AppInputCapture::Handler g_handler;
}

void AppInputCapture::setHandler(Handler handler)
{
    g_handler = std::move(handler);
}

AppInputCapture::Choice AppInputCapture::capture()
{
    if (g_handler)
        return g_handler();
    // No capture dialog in this program yet: nothing is chosen.
    return Choice();
}
