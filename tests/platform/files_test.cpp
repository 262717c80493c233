// CreateFileA, ReadFile, WriteFile and CloseHandle on files, against the Win32 names.
#include "platform/win32.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_making.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/injection_posix.h"
#endif

namespace {

using testing_support::onWindows;

// A last-error value none of the calls under test sets, to see which calls leave it alone.
constexpr DWORD untouched = 1234;
// The three flags are the bits 1, 2 and 4, so this is 7. The sharing matrix below counts a share
// mode from 0 up to this value to reach each combination of the flags.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Each byte is the digit of its own offset, so what a read returns also tells where it began: "34"
// can only come from offset 3. Ten bytes is also the size the tests compare against to see whether
// a file was emptied.
const std::string tenBytes = "0123456789";

// Closes its handle when the test ends, however it ends.
class ScopedHandle {
  public:
    // Takes ownership of the handle it is given. The default is the value CreateFileA returns on
    // failure, so a refused open can be wrapped as it is and the destructor then closes nothing.
    explicit ScopedHandle(HANDLE value = INVALID_HANDLE_VALUE) : handle(value) {}
    ~ScopedHandle() { close(); }
    // A copy would be a second owner of the same handle and would close it twice; by then the
    // value may already name another object.
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return handle; }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    // May be called early and any number of times: the member goes back to INVALID_HANDLE_VALUE,
    // so the destructor finds nothing left to close. Tests call it before reading a file back,
    // since a handle that shares nothing can stand in the way of that read.
    void close() {
        if (valid()) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE handle;
};

// The three arguments of CreateFileA that the tables vary, in the order the call takes them. The
// tables fill it by position, so reordering the members would silently change what the rows mean,
// all three being DWORDs.
struct Open {
    DWORD access;
    DWORD share;
    DWORD disposition;
};

// Makes no other Win32 call, so last-error afterwards is what CreateFileA left. The result is a
// raw handle: the caller wraps it in a ScopedHandle or closes it itself, as the tests do that need
// the value after closing.
HANDLE open(const std::string& path, const Open& how, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(path.c_str(), how.access, how.share, nullptr, how.disposition, flags,
                       nullptr);
}

// Why Wine 8 answers a row otherwise than Windows does, for the rows checked on Linux alone.
constexpr const char* wineDirectoryCreateNew =
    "Wine reports an existing directory opened as a file with CREATE_NEW as existing (80), "
    "where Windows refuses to open a directory as a file (5) first";
constexpr const char* wineTruncatesWithoutGenericWrite =
    "Wine empties the file for TRUNCATE_EXISTING without GENERIC_WRITE, which Microsoft "
    "documents as required";

// Gives the tests two ways to one file: `windowsPath` spells a name as a program would pass it to
// the calls under test, while `dir` and `sizeOf` go by the host's own path. A result is thus
// checked by a road other than the one being tested.
class FilesTest : public testing_support::TempDirTest {
  protected:
    // Joined with a backslash whatever the system's separator, as the program's names come.
    std::string windowsPath(const std::string& relative) const {
        // On Linux this mixes separators: the directory keeps its slashes and the rest has
        // backslashes, as in `<directory>\sub\ex`. The calls under test have to take both in one
        // name.
        return dir.path().string() + "\\" + relative;
    }
    // Goes by the name and not by a handle, so it can be asked while handles are open. For a name
    // that does not exist `file_size` throws, which fails the test.
    uintmax_t sizeOf(const std::string& relative) const {
        return std::filesystem::file_size(dir.at(relative));
    }
};

// ---- names and dispositions that fail -----------------------------------------------------------

TEST_F(FilesTest, RefusedOpensReportWhy) {
    // The rows below all lean on these two names existing and on `missing.txt` and `nodir` not
    // existing, so a row that created or changed one of them would upset those after it.
    dir.write("file.txt", tenBytes);
    dir.makeDirectory("dir");
    const Open read{GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    // Many rows have more than one thing wrong and so pin which error wins. `nodir\a<b` lies in a
    // missing directory and has a refused character, and the character decides:
    // ERROR_INVALID_NAME. `dir\*\..\missing.txt` loses its wildcard when the name is folded, so
    // there the missing file decides.
    struct Case {
        const char* label;
        const char* name; // below the directory, with backslashes
        Open how;
        DWORD error;
        const char* wine = nullptr; // why Wine differs, when it does: then checked on Linux only
    } cases[] = {
        {"missing file", "missing.txt", read, ERROR_FILE_NOT_FOUND},
        {"file in a missing directory", "nodir\\missing.txt", read, ERROR_PATH_NOT_FOUND},
        {"created in a missing directory",
         "nodir\\new.txt",
         {GENERIC_WRITE, 0, CREATE_ALWAYS},
         ERROR_PATH_NOT_FOUND},
        {"directory opened as a file", "dir", read, ERROR_ACCESS_DENIED},
        {"directory opened for writing",
         "dir",
         {GENERIC_WRITE, 0, OPEN_EXISTING},
         ERROR_ACCESS_DENIED},
        {"file used as a directory", "file.txt\\x", read, ERROR_PATH_NOT_FOUND},
        {"trailing backslash", "file.txt\\", read, ERROR_INVALID_NAME},
        {"trailing backslash, CREATE_NEW",
         "file.txt\\",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_FILE_EXISTS},
        {"directory with a trailing backslash", "dir\\", read, ERROR_ACCESS_DENIED},
        {"directory with a trailing backslash, CREATE_NEW",
         "dir\\",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_ACCESS_DENIED,
         wineDirectoryCreateNew},
        {"directory, CREATE_NEW",
         "dir",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_ACCESS_DENIED,
         wineDirectoryCreateNew},
        {"directory, CREATE_NEW without access",
         "dir",
         {0, shareAll, CREATE_NEW},
         ERROR_ACCESS_DENIED,
         wineDirectoryCreateNew},
        {"directory, CREATE_ALWAYS", "dir", {GENERIC_WRITE, 0, CREATE_ALWAYS}, ERROR_ACCESS_DENIED},
        {"directory, OPEN_ALWAYS", "dir", {GENERIC_READ, 0, OPEN_ALWAYS}, ERROR_ACCESS_DENIED},
        {"missing name with a trailing backslash", "missing.txt\\", read, ERROR_FILE_NOT_FOUND},
        // Nothing can be created under such a name: Windows calls it invalid then.
        {"missing name with a trailing backslash, CREATE_ALWAYS",
         "missing.txt\\",
         {GENERIC_WRITE, 0, CREATE_ALWAYS},
         ERROR_INVALID_NAME},
        {"missing name with a trailing backslash, CREATE_NEW",
         "missing.txt\\",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_INVALID_NAME},
        {"missing name with a trailing backslash, OPEN_ALWAYS",
         "missing.txt\\",
         {GENERIC_WRITE, 0, OPEN_ALWAYS},
         ERROR_INVALID_NAME},
        {"dot-dot through a missing directory, then missing", "nodir\\..\\missing.txt", read,
         ERROR_FILE_NOT_FOUND},
        {"CREATE_NEW on an existing file in another case",
         "FILE.TXT",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_FILE_EXISTS},
        {"directory in another case opened as a file", "DIR", read, ERROR_ACCESS_DENIED},
        {"wildcard in the name", "file*.txt", read, ERROR_INVALID_NAME},
        // Windows refuses these in any name, to create or to open, wherever they stand.
        {"wildcard, CREATE_NEW", "new*.txt", {GENERIC_WRITE, 0, CREATE_NEW}, ERROR_INVALID_NAME},
        {"less-than, CREATE_NEW", "a<b", {GENERIC_WRITE, 0, CREATE_NEW}, ERROR_INVALID_NAME},
        {"greater-than, CREATE_ALWAYS",
         "a>b",
         {GENERIC_WRITE, 0, CREATE_ALWAYS},
         ERROR_INVALID_NAME},
        {"double quote, OPEN_ALWAYS", "a\"b", {GENERIC_WRITE, 0, OPEN_ALWAYS}, ERROR_INVALID_NAME},
        {"bar, opened", "a|b", read, ERROR_INVALID_NAME},
        {"control character, CREATE_NEW",
         "a\x01"
         "b",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_INVALID_NAME},
        {"the last control character, CREATE_NEW",
         "a\x1F"
         "b",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_INVALID_NAME},
        {"refused character in a missing directory",
         "nodir\\a<b",
         {GENERIC_WRITE, 0, CREATE_ALWAYS},
         ERROR_INVALID_NAME},
        {"refused character in a directory part", "a|b\\x", read, ERROR_INVALID_NAME},
        {"refused character below a file", "file.txt\\a<b", read, ERROR_INVALID_NAME},
        {"wildcard folded away, then missing", "dir\\*\\..\\missing.txt", read,
         ERROR_FILE_NOT_FOUND},
        {"CREATE_NEW on an existing file",
         "file.txt",
         {GENERIC_WRITE, 0, CREATE_NEW},
         ERROR_FILE_EXISTS},
        {"TRUNCATE_EXISTING on a missing file",
         "missing.txt",
         {GENERIC_WRITE, 0, TRUNCATE_EXISTING},
         ERROR_FILE_NOT_FOUND},
        // Only GENERIC_WRITE itself lets TRUNCATE_EXISTING empty a file: the specific rights
        // that would let the handle write are not enough.
        {"TRUNCATE_EXISTING with FILE_WRITE_DATA",
         "file.txt",
         {FILE_WRITE_DATA, 0, TRUNCATE_EXISTING},
         ERROR_INVALID_PARAMETER,
         wineTruncatesWithoutGenericWrite},
        {"TRUNCATE_EXISTING with FILE_READ_DATA and FILE_WRITE_DATA",
         "file.txt",
         {FILE_READ_DATA | FILE_WRITE_DATA, shareAll, TRUNCATE_EXISTING},
         ERROR_INVALID_PARAMETER,
         wineTruncatesWithoutGenericWrite},
        {"TRUNCATE_EXISTING with FILE_APPEND_DATA",
         "file.txt",
         {FILE_APPEND_DATA, 0, TRUNCATE_EXISTING},
         ERROR_INVALID_PARAMETER,
         wineTruncatesWithoutGenericWrite},
        {"TRUNCATE_EXISTING with GENERIC_ALL",
         "file.txt",
         {GENERIC_ALL, 0, TRUNCATE_EXISTING},
         ERROR_INVALID_PARAMETER,
         wineTruncatesWithoutGenericWrite},
        {"TRUNCATE_EXISTING with GENERIC_READ",
         "file.txt",
         {GENERIC_READ, shareAll, TRUNCATE_EXISTING},
         ERROR_INVALID_PARAMETER,
         wineTruncatesWithoutGenericWrite},
        {"no access, OPEN_EXISTING on a missing file",
         "missing.txt",
         {0, shareAll, OPEN_EXISTING},
         ERROR_FILE_NOT_FOUND},
        {"disposition 0", "file.txt", {GENERIC_READ, shareAll, 0}, ERROR_INVALID_PARAMETER},
        {"disposition 0 on a missing file",
         "missing.txt",
         {GENERIC_WRITE, shareAll, 0},
         ERROR_INVALID_PARAMETER},
        {"a disposition past TRUNCATE_EXISTING",
         "file.txt",
         {GENERIC_READ, shareAll, 6},
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // A row with a reason in `wine` is one where the Windows build, run under Wine, would see
        // Wine's answer and not Windows' own, so that build leaves it out.
        if (onWindows && c.wine) continue;
        // Set afresh for each row: a call that failed without setting last-error would otherwise
        // seem to report the error of the row before.
        SetLastError(untouched);
        ScopedHandle handle(open(windowsPath(c.name), c.how));
        EXPECT_FALSE(handle.valid()) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        // Closed before the file is read back. Had the open been admitted by mistake with share
        // mode 0, its handle could refuse the read and hide which row went wrong.
        handle.close();
        // Checked after each row, whatever name the row used, since they share the one file. The
        // TRUNCATE_EXISTING rows are those most likely to empty it: the file exists and only the
        // access is wrong.
        EXPECT_EQ(dir.read("file.txt"), tenBytes) << c.label << ": a refused open changed the file";
    }
    // One look after the loop covers the rows that name `missing.txt`, with and without a trailing
    // backslash, under dispositions that would create a file.
    EXPECT_FALSE(std::filesystem::exists(dir.at("missing.txt"))) << "a refused open created it";

    // No name at all is refused first, whatever else is wrong.
    for (const Open& how : {read, Open{GENERIC_READ, shareAll, 6}, Open{0, 0, TRUNCATE_EXISTING}}) {
        SetLastError(untouched);
        // With a real name the second of these would fail for disposition 6 and the third for
        // TRUNCATE_EXISTING without GENERIC_WRITE, both with ERROR_INVALID_PARAMETER. Getting
        // ERROR_PATH_NOT_FOUND from all three shows that the empty name is looked at before the
        // parameters.
        ScopedHandle empty(open("", how));
        EXPECT_FALSE(empty.valid());
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << "disposition " << how.disposition;
    }
}

// ---- dispositions that succeed ------------------------------------------------------------------

TEST_F(FilesTest, DispositionsCreateKeepOrEmptyTheFile) {
    // A successful open sets last-error too: CREATE_ALWAYS and OPEN_ALWAYS leave
    // ERROR_ALREADY_EXISTS when the file was there, and the other rows leave ERROR_SUCCESS. A
    // program can tell from this whether it made the file, so the rows check the value although
    // nothing failed.
    struct Case {
        const char* label;
        bool exists;
        DWORD disposition;
        DWORD error; // last-error after the successful open
        const char* contents;
        // Rows that stop before this member get write access, which TRUNCATE_EXISTING cannot do
        // without; rows ending in 0 ask for a handle without any access.
        DWORD access = GENERIC_WRITE;
    } cases[] = {
        {"CREATE_NEW on a missing file", false, CREATE_NEW, ERROR_SUCCESS, ""},
        // A handle that may do nothing still makes the file.
        {"CREATE_NEW without access", false, CREATE_NEW, ERROR_SUCCESS, "", 0},
        {"OPEN_ALWAYS without access on a missing file", false, OPEN_ALWAYS, ERROR_SUCCESS, "", 0},
        {"OPEN_EXISTING without access", true, OPEN_EXISTING, ERROR_SUCCESS, "0123456789", 0},
        {"OPEN_ALWAYS without access on an existing file", true, OPEN_ALWAYS, ERROR_ALREADY_EXISTS,
         "0123456789", 0},
        {"CREATE_ALWAYS on an existing file", true, CREATE_ALWAYS, ERROR_ALREADY_EXISTS, ""},
        {"CREATE_ALWAYS on a missing file", false, CREATE_ALWAYS, ERROR_SUCCESS, ""},
        {"OPEN_EXISTING", true, OPEN_EXISTING, ERROR_SUCCESS, "0123456789"},
        {"OPEN_ALWAYS on an existing file", true, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "0123456789"},
        {"OPEN_ALWAYS on a missing file", false, OPEN_ALWAYS, ERROR_SUCCESS, ""},
        {"TRUNCATE_EXISTING", true, TRUNCATE_EXISTING, ERROR_SUCCESS, ""},
    };
    int serial = 0;
    for (const Case& c : cases) {
        // Each row gets a name of its own, `d0.txt`, `d1.txt` and so on, so a row for a missing
        // file cannot find the one an earlier row made.
        std::string name = "d" + std::to_string(serial++) + ".txt";
        if (c.exists) dir.write(name, tenBytes);
        SetLastError(untouched);
        ScopedHandle handle(open(windowsPath(name), {c.access, 0, c.disposition}));
        // Stops the test here, since with no file opened the size taken below would throw for a
        // missing name and bury the real failure.
        ASSERT_TRUE(handle.valid()) << c.label << ": error " << GetLastError();
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        // Measured while the handle is still open: the open itself empties the file.
        EXPECT_EQ(sizeOf(name), std::string(c.contents).size()) << c.label;
        // The handle shares nothing, so it has to go before the contents are read by name.
        handle.close();
        EXPECT_EQ(dir.read(name), c.contents) << c.label;
    }
}

// A read-only file refuses every open that would write or empty it, even to root; an open that
// makes a file with FILE_ATTRIBUTE_READONLY makes it read-only, and its own handle still writes.
TEST_F(FilesTest, ReadOnlyFilesRefuseWritersAndCreationMakesThem) {
    // Written before it is made read-only, as the write would be refused afterwards.
    dir.write("ro.txt", tenBytes);
    testing_support::setReadOnly(dir.at("ro.txt"), true);
    // Reading is admitted even with OPEN_ALWAYS, because the file exists and nothing has to be
    // made. FILE_APPEND_DATA alone counts as writing here and is refused like GENERIC_WRITE.
    struct Case {
        const char* label;
        Open how;
        DWORD error; // ERROR_SUCCESS: the open succeeds
    } cases[] = {
        {"read", {GENERIC_READ, 0, OPEN_EXISTING}, ERROR_SUCCESS},
        {"read, OPEN_ALWAYS", {GENERIC_READ, 0, OPEN_ALWAYS}, ERROR_SUCCESS},
        {"write", {GENERIC_WRITE, 0, OPEN_EXISTING}, ERROR_ACCESS_DENIED},
        {"append", {FILE_APPEND_DATA, 0, OPEN_EXISTING}, ERROR_ACCESS_DENIED},
        {"write, OPEN_ALWAYS", {GENERIC_WRITE, 0, OPEN_ALWAYS}, ERROR_ACCESS_DENIED},
        {"CREATE_ALWAYS", {GENERIC_WRITE, 0, CREATE_ALWAYS}, ERROR_ACCESS_DENIED},
        {"TRUNCATE_EXISTING", {GENERIC_WRITE, 0, TRUNCATE_EXISTING}, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        // Wine run as root lets the system's own permission check decide, which root passes.
        if (onWindows && c.error != ERROR_SUCCESS) continue;
        SetLastError(untouched);
        // Each handle shares nothing and closes at the end of its round; if it lived longer, the
        // next row would fail on sharing and not on the read-only attribute.
        ScopedHandle handle(open(windowsPath("ro.txt"), c.how));
        EXPECT_EQ(handle.valid(), c.error == ERROR_SUCCESS) << c.label;
        // Last-error is compared for refusals only. The OPEN_ALWAYS row succeeds on an existing
        // file and so leaves ERROR_ALREADY_EXISTS, not the ERROR_SUCCESS that marks it in the
        // table.
        if (c.error != ERROR_SUCCESS) {
            EXPECT_EQ(GetLastError(), c.error) << c.label;
        }
    }
    // The rows for CREATE_ALWAYS and TRUNCATE_EXISTING must have been refused before anything was
    // emptied, not after.
    EXPECT_EQ(dir.read("ro.txt"), tenBytes);

    // The attribute is given to the file and not to this handle, whose right to write was settled
    // by the open. Hence the three bytes below still go in, though any later open for writing
    // would be refused.
    ScopedHandle made(CreateFileA(windowsPath("made.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
    ASSERT_TRUE(made.valid()) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(made.get(), "abc", 3, &written, nullptr));
    made.close();
    WIN32_FIND_DATAA data;
    // The search reads the attribute from the directory, so the file itself need not be opened.
    // The data is copied into `data`, which stays usable after FindClose.
    HANDLE search = FindFirstFileA(windowsPath("made.txt").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(dir.read("made.txt"), "abc");
    // Made writable again so that the temporary directory can be removed: Windows refuses to
    // delete a read-only file.
    for (const char* name : {"ro.txt", "made.txt"})
        testing_support::setReadOnly(dir.at(name), false);
}

// Names Windows folds or matches without regard to case open the one file that exists, whatever
// the disposition, and never make a second one beside it.
TEST_F(FilesTest, NamesOpenTheStoredFile) {
    // On Linux the file system itself tells `ex` from `EX`, so these rows fail there if a name is
    // passed on as it was given: OPEN_EXISTING would find nothing, and CREATE_ALWAYS would make a
    // second file.
    struct Case {
        const char* label;
        const char* name; // below the directory, which holds `ex` and `sub\\ex`
        DWORD disposition;
        DWORD error;          // last-error after the successful open
        const char* contents; // of the stored file afterwards
    } cases[] = {
        {"OPEN_EXISTING in another case", "EX", OPEN_EXISTING, ERROR_SUCCESS, "0123456789"},
        {"CREATE_ALWAYS in another case", "EX", CREATE_ALWAYS, ERROR_ALREADY_EXISTS, ""},
        {"OPEN_ALWAYS in another case", "Ex", OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "0123456789"},
        {"TRUNCATE_EXISTING in another case", "eX", TRUNCATE_EXISTING, ERROR_SUCCESS, ""},
        {"directory in another case", "SUB\\EX", OPEN_EXISTING, ERROR_SUCCESS, "0123456789"},
        {"dot-dot through a missing directory", "nodir\\..\\ex", OPEN_EXISTING, ERROR_SUCCESS,
         "0123456789"},
        {"dot-dot after the file itself", "ex\\..\\ex", OPEN_EXISTING, ERROR_SUCCESS, "0123456789"},
        {"dot after the file", "ex\\.", OPEN_EXISTING, ERROR_SUCCESS, "0123456789"},
        // Windows folds a name before it looks at its characters.
        {"wildcard folded away", "no*\\..\\ex", OPEN_EXISTING, ERROR_SUCCESS, "0123456789"},
        {"refused character folded away", "a<b\\..\\ex", TRUNCATE_EXISTING, ERROR_SUCCESS, ""},
    };
    int serial = 0;
    for (const Case& c : cases) {
        // A new folder for each row, `c0`, `c1` and so on, holding both files at full length, so
        // that one row's emptying cannot be taken for another's.
        const std::string folder = "c" + std::to_string(serial++);
        dir.write(folder + "/ex", tenBytes);
        dir.write(folder + "/sub/ex", tenBytes);
        // `rfind` from position 0 can match only at the very start, so this asks whether the name
        // begins with SUB. `SUB\EX` does, and the row is then checked against `sub/ex`; all the
        // others mean `ex`.
        const bool inSub = std::string(c.name).rfind("SUB", 0) == 0;
        SetLastError(untouched);
        // Write access throughout, as the row with TRUNCATE_EXISTING needs it; the other
        // dispositions take it as well.
        ScopedHandle handle(
            open(windowsPath(folder + "\\" + c.name), {GENERIC_WRITE, 0, c.disposition}));
        ASSERT_TRUE(handle.valid()) << c.label << ": error " << GetLastError();
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        handle.close();
        EXPECT_EQ(dir.read(folder + (inSub ? "/sub/ex" : "/ex")), c.contents) << c.label;
        // Counts the folder's own entries without going down into it: `ex` and `sub` make two. A
        // file called `EX` made beside `ex` would make three.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.at(folder))) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 2u) << c.label << ": a second file was made";
    }
}

// ---- sharing between handles --------------------------------------------------------------------

TEST_F(FilesTest, SharingAdmitsOrRefusesTheSecondOpen) {
    const Open writeAlone{GENERIC_WRITE, 0, OPEN_EXISTING};
    const Open reader{GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    // `first` is opened and held while `second` is tried on the same file. Both sides count: the
    // access of each has to be allowed by the share mode of the other. GENERIC_ALL takes in
    // deleting, which is why it is refused beside a reader that shares only reading and writing.
    struct Case {
        const char* label;
        Open first;
        Open second;
        bool admitted;
    } cases[] = {
        {"reader beside a writer sharing nothing", writeAlone, reader, false},
        {"CREATE_ALWAYS beside a writer sharing nothing",
         writeAlone,
         {GENERIC_WRITE, 0, CREATE_ALWAYS},
         false},
        {"reader sharing all beside a writer sharing nothing",
         writeAlone,
         {GENERIC_READ, shareAll, OPEN_EXISTING},
         false},
        {"no access beside a writer sharing nothing",
         writeAlone,
         {0, shareAll, OPEN_EXISTING},
         true},
        {"reader beside a reader", reader, reader, true},
        {"reader sharing writing too beside a reader",
         reader,
         {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
         true},
        {"writer beside a writer sharing nothing", writeAlone, writeAlone, false},
        {"reader beside GENERIC_ALL sharing nothing",
         {GENERIC_ALL, 0, OPEN_EXISTING},
         {GENERIC_READ, shareAll, OPEN_EXISTING},
         false},
        {"reader beside GENERIC_ALL sharing all",
         {GENERIC_ALL, shareAll, OPEN_EXISTING},
         {GENERIC_READ, shareAll, OPEN_EXISTING},
         true},
        {"GENERIC_ALL beside a reader sharing reading and writing",
         {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
         {GENERIC_ALL, shareAll, OPEN_EXISTING},
         false},
        {"FILE_READ_DATA beside a reader sharing reading",
         reader,
         {FILE_READ_DATA, shareAll, OPEN_EXISTING},
         true},
        {"FILE_WRITE_DATA beside a reader sharing reading",
         reader,
         {FILE_WRITE_DATA, shareAll, OPEN_EXISTING},
         false},
        {"FILE_APPEND_DATA beside a reader sharing reading",
         reader,
         {FILE_APPEND_DATA, shareAll, OPEN_EXISTING},
         false},
        // Executing is reading to the sharing check.
        {"FILE_EXECUTE beside a writer sharing only writing",
         {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING},
         {FILE_EXECUTE, shareAll, OPEN_EXISTING},
         false},
        {"GENERIC_EXECUTE beside a writer sharing only writing",
         {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING},
         {GENERIC_EXECUTE, shareAll, OPEN_EXISTING},
         false},
        {"FILE_EXECUTE beside a reader sharing reading",
         reader,
         {FILE_EXECUTE, shareAll, OPEN_EXISTING},
         true},
        {"FILE_APPEND_DATA beside a writer sharing writing",
         {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING},
         {FILE_APPEND_DATA, FILE_SHARE_WRITE, OPEN_EXISTING},
         true},
        {"writer beside a reader", reader, {GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING}, false},
        {"CREATE_ALWAYS beside a reader", reader, {GENERIC_WRITE, 0, CREATE_ALWAYS}, false},
        {"TRUNCATE_EXISTING beside a reader", reader, {GENERIC_WRITE, 0, TRUNCATE_EXISTING}, false},
    };
    for (const Case& c : cases) {
        // Written anew for each row, because the last open of a row with CREATE_ALWAYS or
        // TRUNCATE_EXISTING leaves the file empty. By now the handles of the row before have
        // closed, so none can stand in the way.
        dir.write("shared.txt", tenBytes);
        const std::string path = windowsPath("shared.txt");
        ScopedHandle first(open(path, c.first));
        ASSERT_TRUE(first.valid()) << c.label << ": error " << GetLastError();
        SetLastError(untouched);
        ScopedHandle second(open(path, c.second));
        EXPECT_EQ(second.valid(), c.admitted) << c.label;
        // An admitted open leaves ERROR_SUCCESS and not ERROR_ALREADY_EXISTS, because each row
        // that admits the second open uses OPEN_EXISTING. A new admitted row with another
        // disposition would need an error of its own.
        EXPECT_EQ(GetLastError(), c.admitted ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION) << c.label;
        second.close();
        // A refused open must not have emptied what the first handle holds.
        EXPECT_EQ(sizeOf("shared.txt"), tenBytes.size()) << c.label;
        // Only a refused row goes on. It repeats the very same open with the first handle gone,
        // which shows that the refusal came from sharing alone and that closing gives the file up.
        if (c.admitted) continue;
        first.close();
        ScopedHandle later(open(path, c.second));
        EXPECT_TRUE(later.valid()) << c.label << ": still refused once the first handle closed";
    }
}

// ---- the whole sharing rule
// ----------------------------------------------------------------------

// The kinds of access the sharing rule weighs, in the bits of the share mode that admits them.
// An overwrite counts as writing, so that it never empties a file held without write sharing;
// Wine weighs the access alone (`overwriteWrites` false).
DWORD kindsOf(const Open& how, bool overwriteWrites) {
    // Built up in share-mode bits so that `secondAdmitted` can mask it directly with a share mode.
    // Only GENERIC_READ, GENERIC_WRITE and DELETE are looked at, the rights the matrix uses; for a
    // specific right such as FILE_READ_DATA, or for GENERIC_ALL, this would give 0.
    DWORD kinds = 0;
    if (how.access & GENERIC_READ) kinds |= FILE_SHARE_READ;
    if (how.access & GENERIC_WRITE) kinds |= FILE_SHARE_WRITE;
    if (how.access & DELETE) kinds |= FILE_SHARE_DELETE;
    // An open with access 0 and CREATE_ALWAYS thus weighs as a writer, 2, and can be refused; by
    // the access alone it would weigh 0 and pass beside anything. The test is for anything but
    // OPEN_EXISTING, so OPEN_ALWAYS would count as an overwrite too; the matrix does not use it.
    if (overwriteWrites && how.disposition != OPEN_EXISTING) kinds |= FILE_SHARE_WRITE;
    return kinds;
}

// Windows' rule: a second open fails when its access is not allowed by the first one's share
// mode, or its share mode does not allow the first one's access; an open with no access of these
// kinds is never checked.
bool secondAdmitted(const Open& first, const Open& second, bool overwriteWrites = true) {
    // What the first open holds and what the second one asks for, both in share-mode bits.
    const DWORD held = kindsOf(first, overwriteWrites);
    const DWORD wanted = kindsOf(second, overwriteWrites);
    // Has to come before the masks: a first open with access 0 and share mode 0 would otherwise
    // refuse a reader, since 1 & ~0 is not 0.
    if (held == 0 || wanted == 0) return true;
    // Take a first open that reads and shares reading. A second that reads and shares reading
    // gives 1 & ~1 = 0 on both sides and is admitted; one that writes gives 2 & ~1 = 2 and is
    // refused. The right half catches the reverse: a writer sharing everything is held, and a
    // reader sharing only reading gives 2 & ~1 = 2.
    return (wanted & ~first.share) == 0 && (held & ~second.share) == 0;
}

// Builds the short text that names a pair in a failure. An open for writing that shares reading
// and deleting with TRUNCATE_EXISTING reads `W/share rd/TRUNCATE_EXISTING`; OPEN_EXISTING adds
// nothing, and no access shows as `0`.
std::string describe(const Open& how) {
    std::string text;
    if (how.access & GENERIC_READ) text += "R";
    if (how.access & GENERIC_WRITE) text += "W";
    if (how.access & DELETE) text += "D";
    if (text.empty()) text = "0";
    text += "/share ";
    if (how.share & FILE_SHARE_READ) text += "r";
    if (how.share & FILE_SHARE_WRITE) text += "w";
    if (how.share & FILE_SHARE_DELETE) text += "d";
    if (how.share == 0) text += "-";
    if (how.disposition == CREATE_ALWAYS) text += "/CREATE_ALWAYS";
    if (how.disposition == TRUNCATE_EXISTING) text += "/TRUNCATE_EXISTING";
    return text;
}

// Tries every pair from two lists against the rule in `secondAdmitted`. The first opens are 8
// accesses by 8 share modes, 64 in all; the second opens are the same 64 and 64 overwrites, 128 in
// all. That makes 8192 pairs, opened one after another on a single file.
TEST_F(FilesTest, SharingMatrixOfTwoOpens) {
    const DWORD accesses[] = {0,
                              GENERIC_READ,
                              GENERIC_WRITE,
                              GENERIC_READ | GENERIC_WRITE,
                              DELETE,
                              GENERIC_READ | DELETE,
                              GENERIC_WRITE | DELETE,
                              GENERIC_READ | GENERIC_WRITE | DELETE};
    std::vector<Open> firsts, seconds;
    for (DWORD access : accesses)
        for (DWORD share = 0; share <= shareAll; ++share) {
            // A first open uses only OPEN_EXISTING, so that the file still holds its ten bytes
            // when the second one comes.
            firsts.push_back({access, share, OPEN_EXISTING});
            seconds.push_back({access, share, OPEN_EXISTING});
            // Accesses with DELETE take part without overwrites. The four others, with 8 share
            // modes and two overwriting dispositions, add the 64 overwrites.
            if (access & DELETE) continue;
            seconds.push_back({access, share, CREATE_ALWAYS});
            seconds.push_back({access, share, TRUNCATE_EXISTING});
        }
    const std::string path = windowsPath("m.txt");
    dir.write("m.txt", tenBytes);
    int checked = 0;
    for (const Open& first : firsts) {
        for (const Open& second : seconds) {
            const bool truncating = second.disposition != OPEN_EXISTING;
            // An overwrite asked for without the right to write. With TRUNCATE_EXISTING it is an
            // invalid call whatever the sharing; with CREATE_ALWAYS it is valid, and the sharing
            // rule decides.
            const bool unwritable = truncating && !(second.access & GENERIC_WRITE);
            // Wine's difference: it lets an overwrite without write access go by the access
            // alone, and lets TRUNCATE_EXISTING go without GENERIC_WRITE, which Microsoft
            // documents as required.
            const bool wineDiffers = unwritable && (second.disposition == TRUNCATE_EXISTING ||
                                                    secondAdmitted(first, second) !=
                                                        secondAdmitted(first, second, false));
            if (onWindows && wineDiffers) continue;
            const std::string label = describe(first) + " then " + describe(second);
            ScopedHandle held(open(path, first));
            // The first open stands alone on the file, so nothing may refuse it. A failure here
            // also tells that a handle from an earlier pair is still open.
            ASSERT_TRUE(held.valid()) << label << ": first open, error " << GetLastError();
            SetLastError(untouched);
            ScopedHandle next(open(path, second));
            // Kept at once, before the size is measured and the handles are closed, as those calls
            // may set last-error themselves.
            DWORD error = GetLastError();
            ++checked;
            // Comes before the sharing rule: such a call is refused for its parameters even where
            // the sharing would refuse it as well, so the error is never a sharing violation.
            if (unwritable && second.disposition == TRUNCATE_EXISTING) {
                EXPECT_FALSE(next.valid()) << label;
                EXPECT_EQ(error, ERROR_INVALID_PARAMETER) << label;
            } else if (secondAdmitted(first, second)) {
                // Last-error is not compared here: it depends on the disposition,
                // ERROR_ALREADY_EXISTS after CREATE_ALWAYS and ERROR_SUCCESS after OPEN_EXISTING.
                EXPECT_TRUE(next.valid()) << label << ": refused with " << error;
            } else {
                EXPECT_FALSE(next.valid()) << label << ": admitted";
                EXPECT_EQ(error, ERROR_SHARING_VIOLATION) << label;
            }
            // Measured while both handles are open, and kept for the decision below whether the
            // file needs its bytes back.
            const uintmax_t size = sizeOf("m.txt");
            // Goes by what the open did and not by what the rule foretold, so a wrong verdict is
            // reported above without setting off a second, misleading failure about the size.
            if (next.valid() && truncating) {
                EXPECT_EQ(size, 0u) << label << ": not emptied";
            } else {
                EXPECT_EQ(size, tenBytes.size()) << label << ": a refused open changed the file";
            }
            next.close();
            // Both handles close before the file is rewritten, since either may share no writing.
            held.close();
            // Rewriting only after a pair that changed the file spares thousands of writes, as
            // most pairs leave it whole.
            if (size != tenBytes.size()) dir.write("m.txt", tenBytes);
        }
    }
    // Guards against a test that passes because its loops skipped everything. Linux checks all
    // 8192 pairs. Under Wine at most the overwrites without write access fall away, 32 second
    // opens by 64 first ones, which leaves at least 6144.
    EXPECT_GT(checked, 4000);
}

// ---- the null device
// ------------------------------------------------------------------------------

// A device is shared by every program that opens it and holds nothing to empty: no disposition
// locks it for a second open or tries to truncate it.
TEST_F(FilesTest, TheNullDeviceOpensUnderEveryDisposition) {
    // Each system's own name for the device, passed as it is and not through `windowsPath`, for it
    // lies in no test directory.
    const std::string device = onWindows ? "NUL" : "/dev/null";
    struct Case {
        const char* label;
        DWORD access;
        DWORD disposition;
    } cases[] = {
        {"OPEN_EXISTING", GENERIC_WRITE, OPEN_EXISTING},
        {"OPEN_ALWAYS", GENERIC_WRITE, OPEN_ALWAYS},
        {"CREATE_ALWAYS", GENERIC_WRITE, CREATE_ALWAYS},
        {"CREATE_ALWAYS to read and write", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
        {"TRUNCATE_EXISTING", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    for (const Case& c : cases) {
        ScopedHandle first(open(device, {c.access, 0, c.disposition}));
        ASSERT_TRUE(first.valid()) << c.label << ": error " << GetLastError();
        // Both opens share nothing and ask for the same access. On an ordinary file the second
        // would be refused with ERROR_SHARING_VIOLATION.
        ScopedHandle second(open(device, {c.access, 0, c.disposition}));
        EXPECT_TRUE(second.valid())
            << c.label << ": the first open locked it, error " << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(first.get(), "abc", 3, &written, nullptr)) << c.label;
        // The device keeps nothing, yet the write reports all three bytes as moved.
        EXPECT_EQ(written, 3u) << c.label;
    }
}

// ---- reading, writing, closing ------------------------------------------------------------------

TEST_F(FilesTest, ReadAndWriteMoveWholeBuffers) {
    const std::string path = windowsPath("data.bin");
    // 262151 bytes, seven past a round 256 KiB, so a transfer done in blocks of a power of two has
    // a short last block to get right.
    std::vector<char> data(256 * 1024 + 7);
    // `i * 7` alone would repeat every 256 bytes and hide a block that was swapped or read twice.
    // The slow second term breaks the repetition: byte 0 is 0, but byte 256 is 1792 + 1, which is
    // 1 in eight bits.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);

    ScopedHandle writer(open(path, {GENERIC_WRITE, 0, CREATE_ALWAYS}));
    ASSERT_TRUE(writer.valid());
    DWORD written = 0;
    // Unlike a successful CreateFileA, a successful transfer leaves last-error as it was, so the
    // value is set after the open.
    SetLastError(untouched);
    ASSERT_TRUE(WriteFile(writer.get(), data.data(), DWORD(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(GetLastError(), untouched) << "a successful WriteFile changed last-error";
    // The writer shares nothing, so the reader below could not open the file before this.
    writer.close();

    ScopedHandle reader(open(path, {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING}));
    ASSERT_TRUE(reader.valid());
    // A hundred bytes longer than the file, so the one read asks past the end. It has to succeed
    // with the smaller count rather than fail or need a second call.
    std::vector<char> back(data.size() + 100, '\0');
    DWORD got = 0;
    SetLastError(untouched);
    ASSERT_TRUE(ReadFile(reader.get(), back.data(), DWORD(back.size()), &got, nullptr));
    EXPECT_EQ(got, data.size()) << "a read up to the end is one call";
    // Drops the unused tail; the comparison then covers the length as well as the bytes.
    back.resize(got);
    EXPECT_EQ(back, data);

    struct Case {
        const char* label;
        DWORD count;
    } atEnd[] = {{"10 bytes at the end", 10}, {"0 bytes at the end", 0}};
    for (const Case& c : atEnd) {
        char buffer[16];
        // A value no read could leave here by chance, so finding 0 shows that the call stored the
        // count. Reading at the end is a success with nothing moved, not an error.
        got = 12345;
        EXPECT_TRUE(ReadFile(reader.get(), buffer, c.count, &got, nullptr)) << c.label;
        EXPECT_EQ(got, 0u) << c.label;
    }
    // The value was set before the long read and not since, so this covers that read and both
    // reads at the end.
    EXPECT_EQ(GetLastError(), untouched) << "a successful ReadFile changed last-error";
}

TEST_F(FilesTest, CallsOutsideTheHandlesAccessOrLifeFail) {
    dir.write("f.txt", "abc");
    const std::string path = windowsPath("f.txt");
    // Raw handles, because the test goes on using the value of `reader` after closing it; a
    // ScopedHandle would close it once more at the end.
    HANDLE reader = open(path, {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING});
    HANDLE writer = open(windowsPath("g.txt"), {GENERIC_WRITE, 0, CREATE_ALWAYS});
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD done = 0;

    SetLastError(untouched);
    EXPECT_FALSE(WriteFile(reader, "q", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "WriteFile on a read handle";
    SetLastError(untouched);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "ReadFile on a write handle";
    // Closed by now so that only `reader` is left; its value is the one the later calls try.
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_EQ(dir.read("f.txt"), "abc");

    SetLastError(untouched);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_EQ(GetLastError(), untouched) << "a successful CloseHandle changed last-error";
    struct Case {
        const char* label;
        // A lambda that captures nothing converts to a plain function pointer, which lets three
        // calls with different parameters stand in one table.
        BOOL (*call)(HANDLE);
    } closed[] = {
        {"CloseHandle a second time", [](HANDLE h) { return CloseHandle(h); }},
        {"ReadFile on a closed handle",
         [](HANDLE h) {
             char b[4];
             DWORD n = 0;
             return ReadFile(h, b, 1, &n, nullptr);
         }},
        {"WriteFile on a closed handle",
         [](HANDLE h) {
             DWORD n = 0;
             return WriteFile(h, "q", 1, &n, nullptr);
         }},
    };
    // Nothing may be opened between the close above and this loop. A closed handle's value can be
    // given out again, and these calls would then reach the new object and succeed.
    for (const Case& c : closed) {
        SetLastError(untouched);
        EXPECT_FALSE(c.call(reader)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
    }
}

// Has the signature `_beginthreadex` asks for. It returns at once, so the test soon has the handle
// of a thread that has ended.
unsigned __stdcall endAtOnce(void*) {
    return 0;
}

// Every other kind of handle the subset gives out, passed where a file belongs: the transfers
// refuse them and move nothing, and CloseHandle refuses those that are no kernel objects.
TEST_F(FilesTest, FileCallsOnOtherKindsOfHandles) {
    // Manual-reset and signalled from the start. It is set again at the end of the test to show
    // that it is still open.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    // `_beginthreadex` returns an integer, 0 on failure, hence the cast and the comparison with
    // null rather than with INVALID_HANDLE_VALUE.
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, endAtOnce, nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // Makes sure the thread is over before its handle goes into the table; the handle itself stays
    // good until it is closed. The limit of ten seconds turns a thread that never ends into a
    // failure and not a hang.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // Gives the search something to find: the first call takes one entry, and the FindNextFileA at
    // the end of the test needs another.
    dir.write("a.txt", "abc");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(windowsPath("*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    struct Case {
        const char* label;
        HANDLE handle;
        bool kernelObject; // CloseHandle would close it
    } cases[] = {
        {"an event", event, true},
        {"an ended thread", thread, true},
        {"the current process's pseudo-handle", INVALID_HANDLE_VALUE, true},
        {"the current thread's pseudo-handle", GetCurrentThread(), true},
        {"a search", search, false},
        {"a device context", dc, false},
        {"a stock font", GetStockObject(DEFAULT_GUI_FONT), false},
        {"the desktop window", GetDesktopWindow(), false},
        {"the program's module", GetModuleHandleA(nullptr), false},
    };
    for (const Case& c : cases) {
        char buffer[4];
        // Any value but 0 would do: a refused transfer still has to store 0 in the count, and 77
        // left in place would show that it did not.
        DWORD done = 77;
        SetLastError(untouched);
        EXPECT_FALSE(ReadFile(c.handle, buffer, sizeof buffer, &done, nullptr)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
        EXPECT_EQ(done, 0u) << c.label;
        done = 77;
        SetLastError(untouched);
        EXPECT_FALSE(WriteFile(c.handle, "ab", 2, &done, nullptr)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
        EXPECT_EQ(done, 0u) << c.label;
        // Closing these would succeed or, for a pseudo-handle, do nothing, so they are left out.
        // The event and the thread are also still needed: the last lines use and close them.
        if (c.kernelObject) continue;
        SetLastError(untouched);
        EXPECT_FALSE(CloseHandle(c.handle)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
    }
    // From here on each object is used and given back through the calls of its own kind. Their
    // success shows that the refused calls above left it alive.
    EXPECT_TRUE(FindNextFileA(search, &found)) << "CloseHandle closed the search";
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1) << "CloseHandle released the device context";
    EXPECT_TRUE(FindClose(search));
    EXPECT_TRUE(SetEvent(event)) << "a call on the event as a file closed it";
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(thread));
}

// A transfer of nothing needs no buffer; one of something from memory the process cannot reach
// fails, as Windows names it for each direction, and moves nothing.
TEST_F(FilesTest, TransfersWithoutABuffer) {
    // The failing rows name different errors for the same missing buffer: ERROR_NOACCESS when
    // reading, where the memory would be written to, and ERROR_INVALID_USER_BUFFER when writing.
    // The rows of 0 bytes succeed and leave last-error alone.
    struct Case {
        const char* label;
        bool writing;
        DWORD count;
        BOOL succeeds;
        DWORD error; // last-error afterwards
    } cases[] = {
        {"ReadFile of 0 bytes into NULL", false, 0, TRUE, untouched},
        {"WriteFile of 0 bytes from NULL", true, 0, TRUE, untouched},
        {"ReadFile of 5 bytes into NULL", false, 5, FALSE, ERROR_NOACCESS},
        {"WriteFile of 5 bytes from NULL", true, 5, FALSE, ERROR_INVALID_USER_BUFFER},
    };
    for (const Case& c : cases) {
        dir.write("b.txt", tenBytes);
        // Opened for both directions, so that a refusal can only be due to the buffer and not to
        // the handle's access.
        ScopedHandle handle(
            open(windowsPath("b.txt"), {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING}));
        ASSERT_TRUE(handle.valid()) << c.label;
        DWORD done = 77;
        SetLastError(untouched);
        const BOOL result = c.writing ? WriteFile(handle.get(), nullptr, c.count, &done, nullptr)
                                      : ReadFile(handle.get(), nullptr, c.count, &done, nullptr);
        EXPECT_EQ(result, c.succeeds) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        EXPECT_EQ(done, 0u) << c.label;
        char rest[16] = "";
        EXPECT_TRUE(ReadFile(handle.get(), rest, sizeof rest, &done, nullptr)) << c.label;
        // The position is seen through a further read: all ten bytes come back only if it still
        // stands at 0. Had the failed transfer of five moved it, the read would return "56789".
        EXPECT_EQ(std::string(rest, done), tenBytes) << c.label << ": the position moved";
        handle.close();
        EXPECT_EQ(dir.read("b.txt"), tenBytes) << c.label;
    }
}

// ---- positions ---------------------------------------------------------------------------------

// One step of a scenario: a handle opened (it takes the next index), or a transfer on one.
struct Step {
    const char* label;
    // Both kinds of read compare with `data`; they differ in how much they ask for. `Read` asks
    // for just as many bytes as it expects, `ReadAll` for a full buffer, which also shows that
    // nothing follows.
    enum { Opened, Read, ReadAll, Write } op;
    int handle;       // for a transfer: the index of the handle, in the order they were opened
    std::string data; // written, or expected from the read
    Open how;         // for an open
};

// The index stays at -1 because an open gets its own by its place among the opens of the scenario:
// the first one is 0, the next 1.
Step opened(const char* label, Open how) {
    return {label, Step::Opened, -1, "", how};
}
// A read of as many bytes as `expected` holds, or of all there is when `toTheEnd`.
Step reads(const char* label, int handle, std::string expected, bool toTheEnd = false) {
    return {label, toTheEnd ? Step::ReadAll : Step::Read, handle, std::move(expected), {}};
}
// The whole of `data` has to be written; a short count fails the step.
Step writes(const char* label, int handle, std::string data) {
    return {label, Step::Write, handle, std::move(data), {}};
}

// A handle reads and writes at one position of its own, which the other handles' transfers and
// an overwrite leave where it is; a handle that may only append writes at the end wherever its
// position is.
TEST_F(FilesTest, EachHandleReadsAndWritesAtItsOwnPosition) {
    // Shares everything, so that several handles can stand on the file together; the scenarios are
    // about positions, not about sharing.
    const Open both{GENERIC_READ | GENERIC_WRITE, shareAll, OPEN_EXISTING};
    // The last scenario shows the two kinds of position. The writer puts twelve bytes over the ten
    // and stands at 12; the appender's `Z` goes to the end, also 12; the writer's `!` then lands
    // on 12 again and replaces the `Z`. The file ends as `abcdefghijkl!`.
    struct Scenario {
        const char* label;
        std::vector<Step> steps; // on a file of ten bytes
        const char* after;       // the file's contents once every handle is closed
    } scenarios[] = {
        {"one handle reads, writes and reads on",
         {opened("to read and write", both), reads("the first four", 0, "0123"),
          writes("a write where the read stopped", 0, "AB"),
          reads("the read goes on after the write", 0, "6789", true),
          reads("at the end", 0, "", true)},
         "0123AB6789"},
        {"two handles",
         {opened("the first", both), opened("the second", both),
          reads("the first reads three", 0, "012"),
          writes("the second writes at its start", 1, "xy"),
          reads("the first reads on from its own position", 0, "3456789", true),
          reads("the second reads on from its own", 1, "23456789", true),
          writes("the first writes at the end", 0, "!")},
         "xy23456789!"},
        {"an overwrite beside a reader that shares everything",
         {opened("a reader", {GENERIC_READ, shareAll, OPEN_EXISTING}),
          reads("the reader takes two", 0, "01"),
          opened("CREATE_ALWAYS", {GENERIC_WRITE, shareAll, CREATE_ALWAYS}),
          reads("nothing is left to read", 0, "", true),
          writes("the writer fills it again", 1, "abcdef"),
          reads("the reader goes on from its own position", 0, "cdef", true)},
         "abcdef"},
        {"an appending handle after another extends the file",
         {opened("to append", {FILE_APPEND_DATA, shareAll, OPEN_EXISTING}),
          opened("to write", {GENERIC_WRITE, shareAll, OPEN_EXISTING}),
          writes("the writer writes past the end", 1, "abcdefghijkl"),
          writes("the appender writes at the new end", 0, "Z"),
          writes("the writer goes on at its own position", 1, "!")},
         "abcdefghijkl!"},
    };
    // Runs the steps of each scenario in order on a fresh file. In the overwriting one the reader
    // stands at 2 when CREATE_ALWAYS empties the file, so it reads nothing; once the writer has
    // put in six bytes, the same position yields "cdef".
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.label);
        dir.write("p.txt", tenBytes);
        // Grows by one at each open step, so that the index written in a later step finds its
        // handle.
        std::vector<HANDLE> handles;
        for (const Step& step : scenario.steps) {
            DWORD done = 0;
            if (step.op == Step::Opened) {
                handles.push_back(open(windowsPath("p.txt"), step.how));
                // Stops the test, since the steps that follow would use an index whose handle is
                // no file.
                ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE)
                    << step.label << ": error " << GetLastError();
            } else if (step.op == Step::Write) {
                EXPECT_TRUE(WriteFile(handles[size_t(step.handle)], step.data.data(),
                                      DWORD(step.data.size()), &done, nullptr))
                    << step.label;
                EXPECT_EQ(done, step.data.size()) << step.label;
            } else {
                // Longer than any file the scenarios make, so a single `ReadAll` reaches the end.
                char buffer[32];
                const DWORD count =
                    step.op == Step::ReadAll ? DWORD(sizeof buffer) : DWORD(step.data.size());
                EXPECT_TRUE(ReadFile(handles[size_t(step.handle)], buffer, count, &done, nullptr))
                    << step.label;
                // Built from the count the call returned, so a wrong count fails just as wrong
                // bytes do. At the end of the file both sides are empty.
                EXPECT_EQ(std::string(buffer, done), step.data) << step.label;
            }
        }
        // Each handle closes before the contents are compared, and before the next scenario writes
        // the file anew.
        for (HANDLE handle : handles) CloseHandle(handle);
        EXPECT_EQ(dir.read("p.txt"), scenario.after);
    }
}

// An open file moved or deleted by another program (sharing deletion, which a move needs) is
// still the file its handle reads and writes; the name it had no longer opens.
TEST_F(FilesTest, AnOpenFileMovedOrDeletedStaysTheHandlesFile) {
    dir.write("m.txt", tenBytes);
    // The share mode includes FILE_SHARE_DELETE; without it Windows would refuse both the rename
    // and the removal while the handle is open.
    const Open everything{GENERIC_READ | GENERIC_WRITE, shareAll, OPEN_EXISTING};
    ScopedHandle moved(open(windowsPath("m.txt"), everything));
    ASSERT_TRUE(moved.valid());
    char buffer[32];
    DWORD done = 0;
    // Leaves the position at 3. The read after the move then gives "34", and the write of "XY"
    // lands on 5 and 6, which makes "01234XY789".
    ASSERT_TRUE(ReadFile(moved.get(), buffer, 3, &done, nullptr));
    std::error_code error;
    // Done through the file system and not through a handle of the test, as another program would.
    // The form with an error code lets a failure be reported with its message instead of thrown.
    std::filesystem::rename(dir.at("m.txt"), dir.at("n.txt"), error);
    ASSERT_FALSE(error) << error.message();
    SetLastError(untouched);
    ScopedHandle oldName(open(windowsPath("m.txt"), {GENERIC_READ, shareAll, OPEN_EXISTING}));
    EXPECT_FALSE(oldName.valid()) << "the name it was moved from";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(ReadFile(moved.get(), buffer, 2, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "34") << "read on from where it was";
    EXPECT_TRUE(WriteFile(moved.get(), "XY", 2, &done, nullptr));
    moved.close();
    EXPECT_EQ(dir.read("n.txt"), "01234XY789") << "the write went to the moved file";

    // The second half starts on the moved file with a new handle, whose position is 0 again.
    ScopedHandle deleted(open(windowsPath("n.txt"), everything));
    ASSERT_TRUE(deleted.valid());
    std::filesystem::remove(dir.at("n.txt"), error);
    ASSERT_FALSE(error) << error.message();
    // Takes all ten bytes although the name has been removed, and leaves the position at the end,
    // where the next write adds to the file.
    ASSERT_TRUE(ReadFile(deleted.get(), buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "01234XY789") << "the deleted file's data";
    EXPECT_TRUE(WriteFile(deleted.get(), "!", 1, &done, nullptr));
    EXPECT_EQ(done, 1u);
    // Only now is the name looked for: on Windows a deleted file may keep its entry until its last
    // handle closes, while on Linux it goes at once.
    deleted.close();
    EXPECT_FALSE(std::filesystem::exists(dir.at("n.txt"))) << "still there once closed";
}

// ---- access rights ------------------------------------------------------------------------------

// Generic rights stand for the specific ones a file maps them to, and each specific right allows
// its own calls only.
TEST_F(FilesTest, AccessRightsAllowTheCallsTheyMapTo) {
    // `reads` and `writes` tell which transfers the access admits. FILE_APPEND_DATA admits writing
    // but sends it to the end, so "ab" comes out behind the ten digits, unless FILE_WRITE_DATA is
    // there too, as it is within GENERIC_WRITE.
    struct Case {
        const char* label;
        DWORD access;
        bool reads;
        bool writes;
        const char* after; // the file's contents after a write of "ab" at its start
    } cases[] = {
        {"GENERIC_ALL", GENERIC_ALL, true, true, "ab23456789"},
        {"GENERIC_READ | GENERIC_WRITE", GENERIC_READ | GENERIC_WRITE, true, true, "ab23456789"},
        {"FILE_READ_DATA", FILE_READ_DATA, true, false, "0123456789"},
        {"FILE_WRITE_DATA", FILE_WRITE_DATA, false, true, "ab23456789"},
        {"FILE_APPEND_DATA, which writes at the end", FILE_APPEND_DATA, false, true,
         "0123456789ab"},
        {"FILE_READ_DATA | FILE_WRITE_DATA", FILE_READ_DATA | FILE_WRITE_DATA, true, true,
         "ab23456789"},
        {"FILE_READ_DATA | FILE_APPEND_DATA", FILE_READ_DATA | FILE_APPEND_DATA, true, true,
         "0123456789ab"},
        {"GENERIC_READ | DELETE", GENERIC_READ | DELETE, true, false, "0123456789"},
        // Rights that allow neither transfer: the handle opens, and its every transfer fails.
        {"no access at all", 0, false, false, "0123456789"},
        {"GENERIC_EXECUTE", GENERIC_EXECUTE, false, false, "0123456789"},
        {"FILE_EXECUTE", FILE_EXECUTE, false, false, "0123456789"},
        {"DELETE", DELETE, false, false, "0123456789"},
        {"FILE_READ_ATTRIBUTES", FILE_READ_ATTRIBUTES, false, false, "0123456789"},
        {"FILE_WRITE_ATTRIBUTES", FILE_WRITE_ATTRIBUTES, false, false, "0123456789"},
        {"READ_CONTROL", READ_CONTROL, false, false, "0123456789"},
        {"SYNCHRONIZE", SYNCHRONIZE, false, false, "0123456789"},
    };
    for (const Case& c : cases) {
        dir.write("r.txt", tenBytes);
        // Opens with every one of these accesses, even 0: a right that allows no transfer is no
        // reason to refuse the open.
        ScopedHandle handle(open(windowsPath("r.txt"), {c.access, 0, OPEN_EXISTING}));
        ASSERT_TRUE(handle.valid()) << c.label << ": error " << GetLastError();
        DWORD done = 0;
        SetLastError(untouched);
        // The comparison with FALSE turns the BOOL into a `bool` that can be held against the
        // table. Last-error follows from the same flag: left alone on success, ERROR_ACCESS_DENIED
        // on refusal.
        EXPECT_EQ(WriteFile(handle.get(), "ab", 2, &done, nullptr) != FALSE, c.writes) << c.label;
        EXPECT_EQ(GetLastError(), c.writes ? untouched : ERROR_ACCESS_DENIED) << c.label;
        char buffer[16];
        SetLastError(untouched);
        // Asks only whether the read is allowed. The bytes are not compared, since where the read
        // begins depends on what the write before it did.
        EXPECT_EQ(ReadFile(handle.get(), buffer, 4, &done, nullptr) != FALSE, c.reads) << c.label;
        EXPECT_EQ(GetLastError(), c.reads ? untouched : ERROR_ACCESS_DENIED) << c.label;
        handle.close();
        EXPECT_EQ(dir.read("r.txt"), c.after) << c.label;
    }
}

// ---- opens racing on other threads -------------------------------------------------------------

// Rounds of a race: many where each open is fast, fewer where Wine makes every call a request.
const int raceRounds = onWindows ? 300 : 3000;

// While another thread keeps opening the name CREATE_NEW makes, sharing nothing, the open that
// makes the file always gets it: the other can never claim a file this very call is making. On
// Linux also where the file system makes no unnamed file, and where it has no rename that
// replaces nothing either (FUSE, NFS, CIFS), as the tests' wraps of the system calls refuse them.
TEST_F(FilesTest, CreateNewKeepsTheFileItMakesFromRacingOpens) {
    // Each road is one way the Linux layer may have to go to make a new file. The Windows build
    // has only the first, as the system calls behind the others are wrapped on Linux alone.
    struct Road {
        const char* label;
        bool unnamedFiles;     // the file system makes them
        bool noReplaceRenames; // and renames without replacing
    } roads[] = {
        {"a file system as it comes", true, true},
#ifndef _WIN32
        {"no unnamed files", false, true},
        {"no unnamed files nor renames that replace nothing", false, false},
#endif
    };
    for (const Road& road : roads) {
        // Tells the other thread which name is being made, while `done` ends its loop. Both are
        // atomic, because one thread writes them while the other reads.
        std::atomic<int> round{0};
        std::atomic<bool> done{false};
        // A directory of its own for each road, each open of a missing name listing it.
        const std::string folder = "road" + std::to_string(&road - roads);
        dir.makeDirectory(folder);
        const std::string base = windowsPath(folder + "\\new");
        // Asks for the current round's name over and over, sharing nothing, so that a file visible
        // before its maker holds it would be taken. It may open the file of a round that is over;
        // that disturbs nothing, as the next round uses another name.
        std::thread opener([&] {
            while (!done.load()) {
                const std::string name = base + "-" + std::to_string(round.load()) + ".txt";
                HANDLE handle = open(name, {GENERIC_READ, 0, OPEN_EXISTING});
                if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            }
        });
#ifndef _WIN32
        // The table says what the file system can do and `lacking` what it cannot, hence the
        // negations.
        testing_support::injection::lacking = {!road.unnamedFiles, !road.noReplaceRenames, false};
#endif
        for (int i = 0; i < raceRounds; ++i) {
            // Stored before the open, so that the other thread is already trying the name while
            // the file is being made.
            round.store(i);
            SetLastError(untouched);
            ScopedHandle made(
                open(base + "-" + std::to_string(i) + ".txt", {GENERIC_WRITE, 0, CREATE_NEW}));
            // Read before anything else, since building the failure message may make calls that
            // set last-error.
            const DWORD error = GetLastError();
            if (!made.valid()) {
                // Not an ASSERT: that would return from the test with `opener` still running, and
                // destroying a thread that was not joined ends the whole program. Leaving the loop
                // goes through the reset and the join below.
                ADD_FAILURE() << road.label << ", round " << i << ": CREATE_NEW failed with "
                              << error;
                break;
            }
        }
#ifndef _WIN32
        // Put back before the directory is listed and before another road or test runs, as the
        // setting outlives this loop.
        testing_support::injection::lacking = {};
#endif
        // Has to come before the join, which otherwise would wait for ever: the thread leaves its
        // loop only on this flag.
        done.store(true);
        opener.join();
        // Nothing is left under another name.
        size_t entries = 0;
        // Where a new file is first made under a passing name, that name must be gone. So each
        // entry has to begin with `new`, as in `new-0.txt`, and there have to be just as many as
        // there were rounds.
        for (const auto& entry : std::filesystem::directory_iterator(dir.at(folder))) {
            if (entry.path().filename().string().rfind("new", 0) != 0)
                ADD_FAILURE() << entry.path();
            ++entries;
        }
        EXPECT_EQ(entries, size_t(raceRounds)) << road.label;
    }
}

// An open compatible with every granted open is never refused, however often another thread
// tries (and rightly fails) an open that conflicts with them.
TEST_F(FilesTest, ACompatibleOpenIsNeverRefusedBesideAFailingOne) {
    dir.write("c.txt", tenBytes);
    const std::string path = windowsPath("c.txt");
    const Open reader{GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    // Stays open through the whole race. As it shares only reading, the other thread's request to
    // write is wrong at every moment, while another reader is right at every moment.
    ScopedHandle held(open(path, reader));
    ASSERT_TRUE(held.valid());
    std::atomic<bool> done{false};
    // The thread counts and leaves the judging to the end of the test, where the value is read
    // after the join.
    std::atomic<int> wronglyGranted{0};
    std::thread conflicting([&] {
        while (!done.load()) {
            // Shares everything but asks to write, so it is refused because of what `held` shares.
            // The refusal must leave no trace, however brief, that a reader coming in at the same
            // moment could run into.
            HANDLE handle = open(path, {GENERIC_WRITE, shareAll, OPEN_EXISTING});
            if (handle != INVALID_HANDLE_VALUE) {
                ++wronglyGranted;
                CloseHandle(handle);
            }
        }
    });
    // Ten times the rounds of the other race: 30000, or 3000 in the Windows build. Each one is a
    // single open of a file that is already there.
    const int rounds = raceRounds * 10;
    for (int i = 0; i < rounds; ++i) {
        SetLastError(untouched);
        ScopedHandle compatible(open(path, reader));
        if (!compatible.valid()) {
            // Reports and leaves the loop rather than returning, so that the thread is stopped and
            // joined below.
            ADD_FAILURE() << "round " << i << ": refused with " << GetLastError();
            break;
        }
    }
    done.store(true);
    conflicting.join();
    EXPECT_EQ(wronglyGranted.load(), 0) << "a writer was admitted beside a reader sharing reading";
}

// A file handle is a waitable object, signalled whenever no I/O on it is under way, which is
// always for one opened without FILE_FLAG_OVERLAPPED.
TEST_F(FilesTest, FileHandlesAreWaitableAndSignalled) {
    dir.write("f.txt", "abc");
    ScopedHandle file(open(windowsPath("f.txt"), {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING}));
    ASSERT_TRUE(file.valid());
    // Manual-reset and never set, so wherever it stands beside the file, only the file can satisfy
    // the wait.
    HANDLE unset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(unset, nullptr);
    struct Case {
        const char* label;
        std::vector<HANDLE> handles;
        BOOL waitAll;
        // For a wait on any of the handles the result is WAIT_OBJECT_0 plus the index of the one
        // that is signalled: 1 when the file comes second. A wait on all of them runs out, as the
        // event never comes.
        DWORD expected;
    } cases[] = {
        {"the file alone", {file.get()}, FALSE, WAIT_OBJECT_0},
        {"the file after an unsignalled event", {unset, file.get()}, FALSE, WAIT_OBJECT_0 + 1},
        {"the file before an unsignalled event", {file.get(), unset}, FALSE, WAIT_OBJECT_0},
        {"the file and an unsignalled event, all of them", {unset, file.get()}, TRUE, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        // A timeout of 0 only looks at the state, so the row that expects WAIT_TIMEOUT takes no
        // time.
        EXPECT_EQ(WaitForMultipleObjects(DWORD(c.handles.size()), c.handles.data(), c.waitAll, 0),
                  c.expected)
            << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label;
    }
    // Would hang if the waits before had used up the signal, as they do with an auto-reset event.
    // A file's signal stays.
    EXPECT_EQ(WaitForSingleObject(file.get(), INFINITE), WAIT_OBJECT_0) << "and it stays so";
    CloseHandle(unset);
}

// With FILE_FLAG_BACKUP_SEMANTICS an existing directory opens, by its name with or without a
// trailing separator, where the disposition takes what exists: a handle that waits as a file's,
// closes once, and reads and writes nothing. Nothing is made or emptied.
TEST_F(FilesTest, DirectoriesOpenWithBackupSemantics) {
    dir.makeDirectory("dir");
    // Something inside the directory, to see at the end that CREATE_ALWAYS and TRUNCATE_EXISTING
    // emptied nothing.
    dir.write("dir/inner.txt", tenBytes);
    struct Case {
        const char* label;
        Open how;
        DWORD error;                // last-error after the open, which fails unless it is 0 or 183
        const char* wine = nullptr; // why Wine differs, when it does: then checked on Linux only
    } cases[] = {
        {"OPEN_EXISTING for reading", {GENERIC_READ, shareAll, OPEN_EXISTING}, ERROR_SUCCESS},
        {"OPEN_EXISTING without access", {0, 0, OPEN_EXISTING}, ERROR_SUCCESS},
        {"OPEN_EXISTING for writing", {GENERIC_WRITE, 0, OPEN_EXISTING}, ERROR_SUCCESS},
        {"OPEN_EXISTING, FILE_READ_DATA", {FILE_READ_DATA, shareAll, OPEN_EXISTING}, ERROR_SUCCESS},
        {"OPEN_ALWAYS", {GENERIC_READ, shareAll, OPEN_ALWAYS}, ERROR_ALREADY_EXISTS},
        {"CREATE_NEW", {GENERIC_READ, shareAll, CREATE_NEW}, ERROR_FILE_EXISTS},
        {"CREATE_ALWAYS", {GENERIC_WRITE, 0, CREATE_ALWAYS}, ERROR_FILE_EXISTS},
        {"TRUNCATE_EXISTING", {GENERIC_WRITE, 0, TRUNCATE_EXISTING}, ERROR_FILE_EXISTS},
        {"TRUNCATE_EXISTING without GENERIC_WRITE",
         {GENERIC_READ, shareAll, TRUNCATE_EXISTING},
         ERROR_INVALID_PARAMETER,
         "Wine weighs the directory before the parameters and reports it as existing (80)"},
    };
    HANDLE unset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(unset, nullptr);
    // The same directory under four spellings: plain, with either separator behind it, and in
    // another case. Each has to give the same answers.
    for (const char* name : {"dir", "dir\\", "dir/", "DIR"}) {
        for (const Case& c : cases) {
            if (onWindows && c.wine) continue;
            const std::string label = std::string(name) + ", " + c.label;
            SetLastError(untouched);
            // Kept raw because the test closes it twice on purpose; a ScopedHandle would add a
            // third close.
            HANDLE handle = open(windowsPath(name), c.how, FILE_FLAG_BACKUP_SEMANTICS);
            EXPECT_EQ(GetLastError(), c.error) << label;
            // Derived from the error rather than kept as a column: 0 and 183 are the two values a
            // successful open leaves, the latter for OPEN_ALWAYS on what exists.
            const bool opens = c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS;
            EXPECT_EQ(handle != INVALID_HANDLE_VALUE, opens) << label;
            // For a refused open the two checks above are all there is to ask.
            if (handle == INVALID_HANDLE_VALUE) continue;
            // The access decides how a transfer fails. A handle that may read gets
            // ERROR_INVALID_FUNCTION, because a directory has no bytes to give; one that may not
            // is stopped earlier with ERROR_ACCESS_DENIED.
            const bool reads = (c.how.access & (GENERIC_READ | FILE_READ_DATA)) != 0;
            char buffer[4];
            DWORD moved = 99;
            SetLastError(untouched);
            EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &moved, nullptr)) << label;
            EXPECT_EQ(moved, 0u) << label;
            EXPECT_EQ(GetLastError(), reads ? ERROR_INVALID_FUNCTION : ERROR_ACCESS_DENIED)
                << label << ": read";
            // Wine reports an invalid handle for a write through a directory's handle that may
            // write; that case is asked on Linux alone.
            const bool writes = (c.how.access & GENERIC_WRITE) != 0;
            if (!onWindows || !writes) {
                SetLastError(untouched);
                EXPECT_FALSE(WriteFile(handle, "x", 1, &moved, nullptr)) << label;
                EXPECT_EQ(GetLastError(), writes ? ERROR_INVALID_FUNCTION : ERROR_ACCESS_DENIED)
                    << label << ": write";
            }
            SetLastError(untouched);
            EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << label;
            // The event comes first and is never set, so the wait has to pass over it and return
            // index 1, the directory.
            const HANDLE both[] = {unset, handle};
            EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1) << label;
            EXPECT_EQ(GetLastError(), untouched) << label << ": the waits";
            EXPECT_TRUE(CloseHandle(handle)) << label;
            // Last-error was set before the first wait, so this one value speaks for both waits
            // and for the close.
            EXPECT_EQ(GetLastError(), untouched) << label << ": the close";
            EXPECT_FALSE(CloseHandle(handle)) << label << ": closed twice";
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << label << ": closed twice";
        }
    }
    CloseHandle(unset);
    EXPECT_EQ(dir.read("dir/inner.txt"), tenBytes);
    EXPECT_TRUE(std::filesystem::is_directory(dir.at("dir")));
    // The flag changes nothing for a file.
    dir.write("f.txt", tenBytes);
    // Opened with the flag but checked as any file: it reads its bytes, where a directory's handle
    // refuses.
    ScopedHandle file(open(windowsPath("f.txt"), {GENERIC_READ, shareAll, OPEN_EXISTING},
                           FILE_FLAG_BACKUP_SEMANTICS));
    ASSERT_TRUE(file.valid());
    char buffer[16];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), tenBytes);
}

// Windows ignores the low two bits of a kernel handle; the file calls find the file.
TEST_F(FilesTest, TaggedHandlesNameTheSameFile) {
    dir.write("f.txt", "abc");
    HANDLE reader = open(windowsPath("f.txt"), {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING});
    HANDLE writer = open(windowsPath("g.txt"), {GENERIC_WRITE, 0, CREATE_ALWAYS});
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Sets one or both of the low two bits, which are 0 in a kernel handle, so the tag can be
    // added with an OR and the rest of the value stays as it was. The calls below use the tags 1,
    // 2 and 3.
    auto tagged = [](HANDLE handle, uintptr_t tag) {
        return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(handle) | tag);
    };
    char buffer[4] = "";
    DWORD done = 0;
    SetLastError(untouched);
    EXPECT_TRUE(ReadFile(tagged(reader, 3), buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "abc");
    EXPECT_TRUE(WriteFile(tagged(writer, 1), "xy", 2, &done, nullptr));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(WaitForSingleObject(tagged(reader, 2), 0), WAIT_OBJECT_0);
    // Covers the read, the write and the wait above, none of which may touch last-error when it
    // succeeds.
    EXPECT_EQ(GetLastError(), untouched);
    // The writer shares nothing, so it closes before its file is read by name; the contents also
    // show that the write under another tag reached this file.
    EXPECT_TRUE(CloseHandle(tagged(writer, 2)));
    EXPECT_EQ(dir.read("g.txt"), "xy");
    EXPECT_TRUE(CloseHandle(tagged(reader, 1)));
    SetLastError(untouched);
    // Closing under a tagged value has to close the object itself, not merely that spelling of it,
    // so the plain value is no longer a handle.
    EXPECT_FALSE(CloseHandle(reader)) << "closed through its tagged value";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

#ifndef _WIN32
// ---- sharing between processes (the Linux layer keeps it itself) -------------------------------

// The child's verdict, as its exit status: 0 as expected, 1 admitted wrongly, 2 refused
// wrongly, 3 refused with another error, 4 the file was changed.
int tryInChild(const std::string& path, const Open& how, bool admitted) {
    // Runs in the forked child, where a failed expectation would not reach the parent's test.
    // Hence it makes no checks of its own and returns a number for each way to go wrong.
    HANDLE handle = open(path, how);
    // Read before CloseHandle below can change it.
    DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return admitted ? 0 : 1;
    }
    if (admitted) return 2;
    if (error != ERROR_SHARING_VIOLATION) return 3;
    // A refused CREATE_ALWAYS must not have emptied the file; the size is enough to tell, 10 or 0.
    return std::filesystem::file_size(path) == tenBytes.size() ? 0 : 4;
}

TEST_F(FilesTest, SharingHoldsBetweenProcesses) {
    const Open writeAlone{GENERIC_WRITE, 0, OPEN_EXISTING};
    const Open reader{GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    // `parent` is held open while the child tries `child` on the same file. The row with
    // CREATE_ALWAYS and no access is refused because emptying counts as writing, which the parent
    // does not share.
    struct Case {
        const char* label;
        Open parent;
        Open child;
        bool admitted;
    } cases[] = {
        {"reader while the parent writes alone", writeAlone, reader, false},
        {"CREATE_ALWAYS while the parent writes alone",
         writeAlone,
         {GENERIC_WRITE, 0, CREATE_ALWAYS},
         false},
        {"reader while the parent reads", reader, reader, true},
        {"CREATE_ALWAYS while the parent reads", reader, {GENERIC_WRITE, 0, CREATE_ALWAYS}, false},
        {"CREATE_ALWAYS without access while the parent reads",
         reader,
         {0, shareAll, CREATE_ALWAYS},
         false},
        {"reader while the parent reads sharing nothing",
         {GENERIC_READ, 0, OPEN_EXISTING},
         reader,
         false},
        {"writer sharing writing while the parent does too",
         {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING},
         {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING},
         true},
        {"deleter while the parent shares no deleting",
         reader,
         {DELETE, shareAll, OPEN_EXISTING},
         false},
    };
    for (const Case& c : cases) {
        dir.write("p.txt", tenBytes);
        const std::string path = dir.at("p.txt");
        // Opened before the fork and held until the end of the round, so the child meets a file
        // that another process has open.
        ScopedHandle held(open(path, c.parent));
        ASSERT_TRUE(held.valid()) << c.label;
        pid_t child = fork();
        ASSERT_NE(child, -1) << c.label;
        // `_exit` ends the child on the spot. A return or `exit` would run destructors or exit
        // handlers in the copy, and the child could go on as a second test program and remove the
        // directory its parent still uses.
        if (child == 0) _exit(tryInChild(path, c.child, c.admitted));
        int status = 0;
        // Waits for the child, which also keeps `held` open for as long as the child is trying.
        ASSERT_EQ(waitpid(child, &status, 0), child) << c.label;
        // False when a signal ended the child; its exit status would then mean nothing, so it is
        // checked first.
        ASSERT_TRUE(WIFEXITED(status)) << c.label;
        // A value other than 0 is one of the verdicts listed above `tryInChild`; 2, say, means the
        // child was refused where the row admits it.
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.label;
    }
}
#endif

} // namespace
