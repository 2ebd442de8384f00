// The library lock of libvarnel.so.1: one recursive mutex for the process.
#include <pthread.h>

#include "../Platform.h"

namespace varnel {
namespace platform {
namespace {

pthread_mutex_t g_libraryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

}  // namespace

void EnterLibraryLock() {
  pthread_mutex_lock(&g_libraryLock);
}

void LeaveLibraryLock() {
  pthread_mutex_unlock(&g_libraryLock);
}

}  // namespace platform
}  // namespace varnel
