// Keeping a password out of reach while the program holds one: the process may no
// longer be dumped (no core file) nor its memory read by the user's other
// processes (ptrace, /proc/PID/mem). Programs it starts are not affected.
#pragma once

// False when the system refuses it.
bool ForbidDumps();
