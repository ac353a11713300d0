#pragma once
// An object per thread, made at the thread's first use and destroyed when the thread ends.

#include "hl_core/platform.hpp"

namespace hl_core {

/// The calling thread's T. The object lives on the heap and platform::at_thread_exit destroys
/// it: on Windows a thread_local object with a destructor is not safe (the compiler's
/// thread-local storage can be freed before such destructors run, which then work on freed
/// memory), and one way on every system keeps the order of the ends alike.
template <class T>
T& per_thread() {
  thread_local T* object = nullptr;  // trivial: nothing for the compiler to destroy
  if (object == nullptr) {
    object = new T();
    platform::at_thread_exit([](void* doomed) { delete static_cast<T*>(doomed); }, object);
  }
  return *object;
}

}  // namespace hl_core
