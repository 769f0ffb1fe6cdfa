#include "platform/threadpriority.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

void LowerThisThreadsPriority() {
#if defined(Q_OS_LINUX)
    // On Linux the nice value is the thread's own (PRIO_PROCESS with a thread's id); ten steps
    // give the thread about a tenth of the weight of a thread at the program's priority.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (nice == -1 && errno != 0)
        return;
    (void)::setpriority(PRIO_PROCESS, self, qMin(nice + 10, 19));
#elif defined(Q_OS_WIN)
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}
