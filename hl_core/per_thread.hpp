#pragma once
// An object per thread, made at the thread's first use and destroyed when the thread ends.

#include "hl_core/platform.hpp"

namespace hl_core {

/// The calling thread's T. On Windows a thread_local object with a destructor is not safe: the
/// compiler's thread-local storage can be freed before such destructors run (the destructor
/// then works on freed memory), so there the object lives on the heap, and the thread-exit
/// call of the system destroys it.
template <class T>
T& per_thread() {
#ifdef _WIN32
  thread_local T* object = nullptr;  // trivial: nothing for the compiler to destroy
  if (object == nullptr) {
    object = new T();
    platform::at_thread_exit([](void* doomed) { delete static_cast<T*>(doomed); }, object);
  }
  return *object;
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace hl_core
