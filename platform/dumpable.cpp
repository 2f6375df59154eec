/*
 * Clears the process's dumpable flag and reports whether the kernel accepted that.
 */
#include "dumpable.h"

#include <sys/prctl.h>

bool ForbidDumps() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }
