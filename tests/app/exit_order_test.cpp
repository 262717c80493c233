// The exit sequence run in this process over stand-ins for every process-wide object, which
// record their destruction: the order of the teardown and the lock held over the hooks.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/services.h"
#include "app/watch.h"
#include "threads/thread.h"

namespace {

std::string events;

void note(const char* event) {
    if (!events.empty()) events += ", ";
    events += event;
}

class RecordedName : public String {
  public:
    RecordedName() : String("name", 0, 4) {}
    ~RecordedName() override { note("name"); }
};

class RecordedClass : public WindowClassRecord {
  public:
    RecordedClass() : WindowClassRecord("MtimewaitNeverRegistered") {}
    ~RecordedClass() override { note("class"); }
};

class RecordedFont : public FontInfo {
  public:
    ~RecordedFont() override {
        note("font");
        if (onDestruction != nullptr) onDestruction();
    }
    static inline void (*onDestruction)() = nullptr;
};

class RecordedList : public PtrArray {
  public:
    explicit RecordedList(const char* listName) : name(listName) {}
    ~RecordedList() override { note(name); }

  private:
    const char* name;
};

class RecordedObject : public Object {
  public:
    ~RecordedObject() override { note("shared object"); }
};

// Puts stand-ins in every slot the exit sequence empties, and fresh services back after it.
class ExitOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        events.clear();
        delete exitHooks;
        delete windowClasses;
        delete defaultFont;
        delete sharedObject;
        exitHooks = new RecordedList("hook list");
        windowClasses = new RecordedList("class list");
        defaultFont = new RecordedFont;
        sharedObject = new RecordedObject;
        argumentNames = static_cast<String**>(allocBlock(sizeof(String*)));
        argumentNames[0] = new RecordedName;
        windowClasses->set(0, new RecordedClass);
        registry = threadRegistry;
    }
    void TearDown() override {
        RecordedFont::onDestruction = nullptr;
        exitHooks = new PtrArray;
        windowClasses = new PtrArray;
        defaultFont = new FontInfo;
        sharedObject = new Object;
    }
    IntMap* registry = nullptr;
};

TEST_F(ExitOrderTest, TearsDownInItsOrderAndKeepsTheRegistry) {
    addExitHook([] { note("hook"); });
    runExitSequence();
    EXPECT_EQ(events, "hook, name, class, font, class list, hook list, shared object");
    EXPECT_EQ(threadRegistry, registry);
    EXPECT_EQ(threadRegistry->get(-12345), nullptr) << "the registry is still usable";
}

// Another thread asks for the hook list's monitor while a hook runs: it must wait for the walk.
std::atomic<bool> proberLocked{false};
std::thread* prober = nullptr;

TEST_F(ExitOrderTest, TheHookListIsLockedForTheWholeWalk) {
    static bool lockedDuringHook;
    lockedDuringHook = false;
    proberLocked = false;
    addExitHook([] {
        prober = new std::thread([] {
            SyncLock lock(exitHooks);
            proberLocked = true;
        });
        Sleep(200);
        lockedDuringHook = proberLocked;
    });
    // Joined once the walk is over but before the list is deleted.
    RecordedFont::onDestruction = [] {
        prober->join();
        delete prober;
        prober = nullptr;
    };
    runExitSequence();
    EXPECT_FALSE(lockedDuringHook) << "another thread took the hook list during the walk";
    EXPECT_TRUE(proberLocked);
}

} // namespace
