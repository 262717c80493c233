// Thread construction when the system refuses: the code comes back unchanged, nothing is
// registered, nothing is left behind.
#include <gtest/gtest.h>

#include "runtime/exceptions.h"
#include "tests/support/injection_posix.h"
#include "tests/threads/registry_fixture.h"
#include "threads/thread.h"

namespace {

using testing_support::injection::Call;

// Each case makes the test seam fail one system call inside the Thread constructor, then checks
// the thrown code and that the registry's last index has not moved.
class ThreadFailureTest : public RegistryFixture {};

TEST_F(ThreadFailureTest, RefusedCreationThrowsTheCodeAndRegistersNothing) {
    struct Case {
        const char* label;
        Call call;
        DWORD code;
    } cases[] = {
        {"event refused", Call::createEvent, ERROR_NOT_ENOUGH_MEMORY},
        {"thread refused", Call::beginThread, ERROR_NOT_ENOUGH_MEMORY},
        {"thread refused, other code", Call::beginThread, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        int32_t entriesBefore = threadRegistry->keys->lastIndex;
        testing_support::injection::failNextCall(c.call, c.code);
        Thread* built = nullptr;
        int32_t caught = -1;
        try {
            built = new Thread(nullptr);
        } catch (ApiException* e) {
            caught = e->code;
            delete e;
        }
        EXPECT_EQ(built, nullptr) << c.label;
        EXPECT_EQ(caught, int32_t(c.code)) << c.label;
        EXPECT_EQ(threadRegistry->keys->lastIndex, entriesBefore) << c.label;
    }
    // The failure was used up: the next construction works.
    Thread* thread = new Thread(nullptr);
    ASSERT_EQ(ResumeThread(thread->getHandle()), 1u);
    EXPECT_EQ(WaitForSingleObject(thread->getHandle(), 10000), WAIT_OBJECT_0);
    delete thread;
}

} // namespace
