/*
 * Acts as an LCD Manager that is not there: init() always fails, and the calls after it answer as
 * if it had never succeeded. No state is kept and no argument is looked at.
 */
#include "LcdNoneClient.h"

const char* LcdNoneClient::backendName() const { return "none"; }
int LcdNoneClient::init() { return LcdErrServiceUnavailable; }
int LcdNoneClient::connect(LcdApplet*) { return LcdErrNotInitialised; }
int LcdNoneClient::open(LcdOpenContext*) { return LcdErrNotInitialised; }
int LcdNoneClient::setForeground(int, bool) { return LcdErrNotInitialised; }
int LcdNoneClient::update(int, const LcdBitmap*, unsigned) { return LcdErrNotInitialised; }
int LcdNoneClient::close(int) { return LcdErrNotInitialised; }
int LcdNoneClient::disconnect(int) { return LcdErrNotInitialised; }
int LcdNoneClient::deinit() { return LcdErrNotInitialised; }
