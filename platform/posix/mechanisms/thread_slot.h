// Mechanism: per-thread state of the layer that must be released when its thread ends. No
// thread_local object with a destructor serves: the C library registers each such destructor
// with an allocation, and ends the process with a message when that allocation fails.
#pragma once

#include <new>
#include <pthread.h>

namespace posix {

// The calling thread's T, made on the thread's first use and deleted when the thread ends (the
// process's first thread keeps its own until the process ends).
template <class T> class ThreadSlot {
  public:
    // Null when there is no memory for it; the next call tries again.
    static T* get() {
        const Key& slot = key();
        if (!slot.made) return nullptr;
        if (void* mine = pthread_getspecific(slot.key)) return static_cast<T*>(mine);
        T* fresh = new (std::nothrow) T();
        if (fresh == nullptr) return nullptr;
        if (pthread_setspecific(slot.key, fresh) != 0) {
            delete fresh;
            return nullptr;
        }
        return fresh;
    }

  private:
    static void release(void* mine) { delete static_cast<T*>(mine); }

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

} // namespace posix
