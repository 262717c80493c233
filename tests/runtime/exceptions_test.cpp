// The exception family: caught through every base, codes carried unchanged, detail owned.
#include "runtime/exceptions.h"

#include <gtest/gtest.h>

namespace {

// Counts its own destruction, to show that an exception deletes the detail it owns.
class Tracked : public Object {
  public:
    explicit Tracked(int& counter) : deaths(counter) {}
    ~Tracked() override { ++deaths; }

  private:
    // Refers to the test's own counter, which must outlive this object because the destructor
    // writes to it.
    int& deaths;
};

// Exceptions are thrown as pointers, so whichever handler catches one owns it and must delete it.
// The count at the end proves that all four handlers ran.
TEST(ExceptionsTest, CaughtAsOwnClassExceptionObjectAndUntyped) {
    int caught = 0;
    try {
        throw new ApiException(8);
    } catch (ApiException* e) {
        EXPECT_EQ(e->code, 8);
        // An ApiException has a null message, while the other two classes carry emptyText.
        EXPECT_EQ(e->message, nullptr);
        EXPECT_EQ(e->detail, nullptr);
        delete e;
        ++caught;
    }
    try {
        throw new IOException(32);
    } catch (Exception* e) {
        EXPECT_EQ(e->code, 32);
        EXPECT_EQ(e->message, emptyText);
        delete e;
        ++caught;
    }
    try {
        throw new InterruptedException;
    } catch (Object* e) {
        Exception* asException = dynamic_cast<Exception*>(e);
        ASSERT_NE(asException, nullptr);
        EXPECT_EQ(asException->code, 0);
        EXPECT_EQ(asException->message, emptyText);
        delete e;
        ++caught;
    }
    try {
        throw new ApiException(5);
    } catch (void* e) {
        // The void* holds the address of an ApiException, so it must be cast back to exactly that
        // type before being converted to the base.
        delete static_cast<Object*>(static_cast<ApiException*>(e));
        ++caught;
    }
    EXPECT_EQ(caught, 4);
    EXPECT_EQ(emptyText[0], '\0');
}

TEST(ExceptionsTest, ThrowHelpersCarryTheLastErrorUnchanged) {
    // The last value is the largest that int32_t holds, so each code survives the conversion
    // unchanged.
    for (DWORD code : {DWORD(2), DWORD(8), DWORD(32), DWORD(0x7FFFFFFF)}) {
        SetLastError(code);
        try {
            throwApiException();
        } catch (ApiException* e) {
            EXPECT_EQ(e->code, int32_t(code));
            delete e;
        }
        // Set again so that the second helper does not depend on what the first throw left in
        // last-error.
        SetLastError(code);
        try {
            throwIOException();
        } catch (IOException* e) {
            EXPECT_EQ(e->code, int32_t(code));
            EXPECT_EQ(e->message, emptyText);
            delete e;
        }
    }
}

TEST(ExceptionsTest, DetailIsDeletedWithItsOwner) {
    int deaths = 0;
    ApiException* api = new ApiException(1);
    api->detail = new Tracked(deaths);
    delete api;
    EXPECT_EQ(deaths, 1);
    IOException* io = new IOException(1);
    io->detail = new Tracked(deaths);
    // Deleting through the base pointer must still reach the detail, which takes the count from 1
    // to 2.
    Exception* asBase = io;
    delete asBase;
    EXPECT_EQ(deaths, 2);
}

} // namespace
