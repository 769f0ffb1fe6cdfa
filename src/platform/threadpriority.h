#pragma once

// Lowers the calling thread's scheduling priority below that of the program's other threads: a
// job's or a save's thread, and the threads it starts afterwards (which inherit it), then take a
// processor only when the window's thread leaves it, so the window answers at once however much
// a job parses or a save enciphers on a machine of few cores. Their work goes at the same pace
// when the window is idle. Best effort: the thread keeps its priority when the system refuses.
void LowerThisThreadsPriority();
