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
    try {
        action();
    } catch (IOException* e) {
        int32_t code = e->code;
        EXPECT_EQ(e->message, emptyText);
        EXPECT_EQ(e->detail, nullptr);
        delete e;
        return code;
    }
    return -1;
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
    EXPECT_EQ(output->write(payload, 2, 5), 5);

    File* second = new File(dir.at("data.txt").c_str());
    EXPECT_EQ(ioFailure([&] { static_cast<OutputStream*>(second)->open(); }), 32);
    EXPECT_EQ(ioFailure([&] { static_cast<InputStream*>(second)->open(); }), 32);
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
    std::memset(buffer, '-', sizeof buffer);
    EXPECT_EQ(input->read(buffer, 3, 4), 4);
    EXPECT_EQ(std::string(buffer, 8), "---abcd-");
    EXPECT_EQ(input->read(buffer, 0, 16), 2);
    EXPECT_EQ(input->read(buffer, 0, 16), 0);
    EXPECT_EQ(input->bufferSize(), 32768);
    EXPECT_TRUE(input->queryFlag());
    input->close();
    delete input;
}

TEST_F(StreamTest, CloseWithoutAnOpenHandleDoesNothing) {
    File* never = new File(dir.at("never.txt").c_str());
    never->close();
    OutputStream* asOutput = never;
    EXPECT_EQ(asOutput->bufferSize(), 32768);
    EXPECT_TRUE(asOutput->queryFlag());
    delete asOutput;
}

} // namespace
