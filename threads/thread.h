// Thread objects, the process-wide registry that maps system thread ids to them, and the
// interruptible wait.
#pragma once

#include "runtime/containers.h"
#include "runtime/object.h"

// Something a waiter can wait on.
class Waitable : public Object {
  public:
    ~Waitable() override;
    virtual HANDLE getHandle() = 0;
};

// What a Thread can be asked to run.
class Runnable {
  public:
    virtual ~Runnable();
    virtual void run() = 0;
};

class Thread : public Waitable {
  public:
    // Creates the interrupt event and a suspended system thread, then registers this object
    // under the new thread's id. Throws ApiException when either cannot be created.
    explicit Thread(Runnable* target);
    // Closes the handles; does not wait for, end or unregister the system thread.
    ~Thread() override;

    HANDLE getHandle() override;
    // Runs `target` when there is one; subclasses may override.
    virtual void run();

  protected:
    HANDLE handle = nullptr;
    HANDLE interruptEvent = nullptr; // manual-reset, never reset once signalled
    Runnable* target;                // not owned

    friend bool waitFor(HANDLE handle, DWORD timeout);
};

// System thread id -> Thread. Created before main runs, never deleted, entries never removed;
// every access holds its monitor.
extern IntMap* threadRegistry;

// Makes threadRegistry; the process start-up calls it in its fixed order.
void createThreadRegistry();

// Waits for `handle`; false when the timeout elapsed, true when it was signalled or the wait
// failed. A thread with a registry entry throws InterruptedException when its interrupt event
// is (or becomes) signalled, even if `handle` is signalled too.
bool waitFor(HANDLE handle, DWORD timeout);
