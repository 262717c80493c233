// Mechanism: per-thread state of the layer that must be released when its thread ends. No
// thread_local object with a destructor serves: the C library registers each such destructor
// with an allocation, and ends the process with a message when that allocation fails.
#pragma once

#include <new>
#include <pthread.h>

namespace posix_layer {

// The calling thread's T, made on the thread's first use and deleted when the thread ends (the
// process's first thread keeps its own until the process ends).
template <class T> class ThreadSlot {
  public:
    // Null when there is no memory for it; the next call tries again.
    static T* get() {
        if (T* known = cached) return known;
        const Key& slot = key();
        if (!slot.made) return nullptr;
        if (void* mine = pthread_getspecific(slot.key)) return cached = static_cast<T*>(mine);
        T* fresh = new (std::nothrow) T();
        if (fresh == nullptr) return nullptr;
        if (pthread_setspecific(slot.key, fresh) != 0) {
            delete fresh;
            return nullptr;
        }
        return cached = fresh;
    }

  private:
    static void release(void* mine) {
        cached = nullptr;
        delete static_cast<T*>(mine);
    }

    // The thread's own, once made: a plain pointer, which needs nothing at the thread's end, so
    // that the look every call makes costs no key lookup. The key still owns the object.
    static inline thread_local T* cached = nullptr;

    // Made once, by whichever thread asks first; never destroyed, so that it outlives every
    // thread that may still end after static teardown.
    struct Key {
        Key() : made(pthread_key_create(&key, release) == 0) {}
        pthread_key_t key{};
        bool made;
    };
    static const Key& key() {
        static const Key instance;
        return instance;
    }
};

} // namespace posix_layer
