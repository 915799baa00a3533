#ifndef MESSAGELOG_H
#define MESSAGELOG_H

#include "MessageCapture.h"

#endif // MESSAGELOG_H
