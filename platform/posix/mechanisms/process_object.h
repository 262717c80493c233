// Mechanism: process-wide objects built on first use and never destroyed. No Win32 family lives
// here, and nothing above the mechanisms is included.
#pragma once

#include <new>
#include <utility>

namespace posix_layer {

// A `T` in static storage, built by the constructor and never destroyed: threads may outlive
// static teardown and exit hooks run late, so a process-wide object must outlast them all. Its
// own destructor is trivial, so a static one registers nothing to run at exit; what it holds
// stays reachable from static storage, so leak checkers report nothing.
template <class T> class NeverDestroyed {
  public:
    template <class... Args> explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(storage)); }

  private:
    alignas(T) unsigned char storage[sizeof(T)];
};

} // namespace posix_layer
