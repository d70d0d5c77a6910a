/*
 * Derives the calling thread's stack range from the base and size pthreads reports, writing the
 * outputs only on success.
 */
#include "platform/thread_stack.h"

#include <pthread.h>

namespace platform {

bool thread_stack_bounds(uintptr_t* low, uintptr_t* high) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr && size != 0;
  // attr can own allocated memory, so it is released before ok is tested.
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  *low = reinterpret_cast<uintptr_t>(base);
  *high = *low + size;
  return true;
}

}  // namespace platform
