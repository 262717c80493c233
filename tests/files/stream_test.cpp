// File as a stream: opening each way, sharing, reading and writing at offsets, closing.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "files/file.h"
#include "runtime/exceptions.h"
#include "tests/support/temp_dir.h"

namespace {

using StreamTest = testing_support::TempDirTest;

// The code of the IOException `action` throws, or -1 when it throws none.
template <class Action> int32_t ioFailure(Action action) {
    // IOException is thrown here as a pointer to a heap object, so the handler catches a pointer
    // and takes over the object: it checks that message is emptyText and detail is null, then
    // deletes it. Anything else the action throws passes through and fails the test.
    try {
        action();
    } catch (IOException* e) {
        // Copied out first, because e is deleted before the return.
        int32_t code = e->code;
        EXPECT_EQ(e->message, emptyText);
        EXPECT_EQ(e->detail, nullptr);
        delete e;
        return code;
    }
    return -1;
}

// A File whose current handle the test can see, to close one the File no longer holds.
class HeldFile : public File {
  public:
    using File::File;
    // Reads the member inherited from File. It goes back to null on close, even on a close that
    // throws.
    HANDLE heldHandle() const { return handle; }
};

// Whether a handle for reading that shares only reading is open on `path`: a writer is refused.
bool openForReadingElsewhere(const std::string& path) {
    // The probe shares both reading and writing, so an existing reader is no obstacle from its
    // side; what clashes is its own GENERIC_WRITE with a handle that does not share writing.
    // OPEN_EXISTING keeps it from creating or emptying the file.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
        // A writer that was let in is closed at once, or it would stay open past the check.
        CloseHandle(writer);
        return false;
    }
    // 32 is ERROR_SHARING_VIOLATION. A missing file would also give an invalid handle, so the code
    // is checked to show that sharing was the reason.
    EXPECT_EQ(GetLastError(), 32u);
    return true;
}

TEST_F(StreamTest, SecondOpenWithoutCloseLeavesTheFirstHandleOpen) {
    dir.write("twice.txt", "x");
    HeldFile* file = new HeldFile(dir.at("twice.txt").c_str());
    file->openForReading();
    // Saved now, because the second open replaces the File's handle and only this copy can still
    // close the first.
    HANDLE first = file->heldHandle();
    file->openForReading();
    file->close(); // the second handle only
    EXPECT_TRUE(openForReadingElsewhere(dir.at("twice.txt"))) << "the first handle was closed";
    EXPECT_TRUE(CloseHandle(first));
    // With both handles closed the writer gets in, so the two opens left no third handle behind.
    EXPECT_FALSE(openForReadingElsewhere(dir.at("twice.txt")));
    delete file;
}

TEST_F(StreamTest, DeletingAFileLeavesItsHandleOpen) {
    dir.write("kept.txt", "x");
    HeldFile* file = new HeldFile(dir.at("kept.txt").c_str());
    file->openForReading();
    // Read before the delete, as the File cannot be asked afterwards.
    HANDLE handle = file->heldHandle();
    delete file;
    EXPECT_TRUE(openForReadingElsewhere(dir.at("kept.txt"))) << "the destructor closed it";
    EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(StreamTest, FailedWriteLeavesTheFileOpen) {
    dir.write("read-only-open.txt", "abc");
    File* file = new File(dir.at("read-only-open.txt").c_str());
    file->openForReading();
    // 5 is ERROR_ACCESS_DENIED: the handle was opened for reading only.
    EXPECT_EQ(ioFailure([&] { file->write("z", 0, 1); }), 5);
    // Three of the four zeroed bytes are filled, so the last one stays as the terminator
    // EXPECT_STREQ needs.
    char buffer[4] = {};
    EXPECT_EQ(file->read(buffer, 0, 3), 3) << "the failed write closed the File";
    EXPECT_STREQ(buffer, "abc");
    file->close();
    delete file;
}

TEST_F(StreamTest, FailedCloseThrowsAndLeavesTheFileClosed) {
    dir.write("closed-behind.txt", "x");
    HeldFile* file = new HeldFile(dir.at("closed-behind.txt").c_str());
    file->openForReading();
    ASSERT_TRUE(CloseHandle(file->heldHandle())); // behind the File's back
    // 6 is ERROR_INVALID_HANDLE, the system's answer to closing a handle that is already closed.
    EXPECT_EQ(ioFailure([&] { file->close(); }), 6);
    // The handle is cleared although the close threw. If it were kept, the next close would try
    // the stale value again, which by then could belong to something else.
    EXPECT_EQ(file->heldHandle(), nullptr);
    EXPECT_EQ(ioFailure([&] { file->close(); }), -1) << "a closed File closes nothing";
    delete file;
}

TEST_F(StreamTest, OpeningMissingThingsFailsWithTheSystemCode) {
    struct Case {
        const char* label;
        const char* name;
        int32_t code;
    } cases[] = {
        {"missing file", "missing.txt", 2},
        {"missing directory", "nodir/missing.txt", 3},
    };
    for (const Case& c : cases) {
        File* file = new File(dir.at(c.name).c_str());
        InputStream* input = file;
        // Code 2 means the file is missing and 3 that a directory on the way is, so the two rows
        // show that the system's code reaches the exception unchanged.
        EXPECT_EQ(ioFailure([&] { input->open(); }), c.code) << c.label;
        input->close(); // a failed open leaves nothing to close
        delete input;   // through the interface: the whole File goes
    }
}

TEST_F(StreamTest, OutputOpenEmptiesTheFileAndExcludesOtherOpens) {
    dir.write("data.txt", "previous contents");
    File* writer = new File(dir.at("data.txt").c_str());
    OutputStream* output = writer;
    output->open();
    EXPECT_EQ(dir.read("data.txt"), "") << "an output open empties an existing file";

    const char payload[] = "..hello";
    // Offset 2 skips the two dots and count 5 stops before the terminating null, so exactly
    // "hello" is written.
    EXPECT_EQ(output->write(payload, 2, 5), 5);

    File* second = new File(dir.at("data.txt").c_str());
    // The casts choose which interface's open() runs on the one File. Both must fail with 32, and
    // the output open must be refused before it can empty the file.
    EXPECT_EQ(ioFailure([&] { static_cast<OutputStream*>(second)->open(); }), 32);
    EXPECT_EQ(ioFailure([&] { static_cast<InputStream*>(second)->open(); }), 32);
    // Not even a reader that shares everything: the output open shares nothing at all.
    HANDLE sharing = CreateFileA(dir.at("data.txt").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(sharing, INVALID_HANDLE_VALUE) << "a reader sharing everything was let in";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    if (sharing != INVALID_HANDLE_VALUE) CloseHandle(sharing);
    second->close();
    delete static_cast<OutputStream*>(second);

    output->close();
    output->close(); // a second close does nothing
    EXPECT_EQ(dir.read("data.txt"), "hello") << "the refused opens left the contents intact";
    delete output;
}

TEST_F(StreamTest, ReadHonoursOffsetAndReturnsZeroAtTheEnd) {
    dir.write("in.txt", "abcdef");
    File* file = new File(dir.at("in.txt").c_str());
    InputStream* input = file;
    input->open();
    File* other = new File(dir.at("in.txt").c_str());
    static_cast<InputStream*>(other)->open(); // readers share
    other->close();
    delete other;

    char buffer[16];
    // The dashes make any byte written outside the requested range visible.
    std::memset(buffer, '-', sizeof buffer);
    // The offset 3 counts in the buffer, not in the file: "abcd" lands in buffer[3] to buffer[6]
    // and the file position moves to 4.
    EXPECT_EQ(input->read(buffer, 3, 4), 4);
    EXPECT_EQ(std::string(buffer, 8), "---abcd-");
    // Only "ef" is left, so a request for 16 gives 2; the next one gives 0, which marks the end
    // without an exception.
    EXPECT_EQ(input->read(buffer, 0, 16), 2);
    EXPECT_EQ(input->read(buffer, 0, 16), 0);
    EXPECT_EQ(input->bufferSize(), 32768);
    EXPECT_TRUE(input->queryFlag());
    input->close();
    delete input;
}

TEST_F(StreamTest, CloseWithoutAnOpenHandleDoesNothing) {
    // No file of this name is made: constructing a File opens nothing, so the missing file goes
    // unnoticed.
    File* never = new File(dir.at("never.txt").c_str());
    never->close();
    OutputStream* asOutput = never;
    EXPECT_EQ(asOutput->bufferSize(), 32768);
    EXPECT_TRUE(asOutput->queryFlag());
    delete asOutput;
}

} // namespace
