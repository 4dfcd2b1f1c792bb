/*
 * Defines both browser level flags, false until other code sets them.
 */
#include "foundation/BrowserLevel.h"

bool IE4Present = false;
bool IE3Present = false;
