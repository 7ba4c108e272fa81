// The toolchain's C library for a page without threads lacks the scheduling
// calls the player thread makes to raise its priority. The browser build
// never starts that thread (its audio device is threadless); these stand in
// so that the player links, and refuse as a system without the call would.
#include <pthread.h>
#include <sched.h>

#include <cerrno>

extern "C" {
int sched_get_priority_max(int) {
  errno = ENOSYS;
  return -1;
}

int sched_get_priority_min(int) {
  errno = ENOSYS;
  return -1;
}

int pthread_setschedparam(pthread_t, int, const sched_param*) { return ENOSYS; }
}
