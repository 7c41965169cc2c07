// Compiles the message header on its own, so that its checks run in every
// build even before a window includes it.
#include "player/Messages.h"
