// The library's version, as the header that it was built with states it.
#include "dod/xm.h"

const char* XmVersion(void) { return XM_VERSION; }
