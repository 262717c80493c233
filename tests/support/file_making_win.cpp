// Directories and files made with CreateDirectoryW and CreateFileW.
#include "tests/support/file_making.h"

#include <stdexcept>

#include "platform/win32.h"
#include "tests/support/utf16_win.h"

namespace testing_support {

namespace {

// Paths are converted by utf16 and passed to the wide Win32 calls, and a refusal ends here as a
// std::runtime_error carrying the number from GetLastError. The functions that open a file close
// its handle before they report a failure.
[[noreturn]] void refused(const char* what, const std::string& path) {
    throw std::runtime_error(std::string(what) + " " + path + ": error " +
                             std::to_string(GetLastError()));
}

} // namespace

void makeOneDirectory(const std::string& path) {
    if (!CreateDirectoryW(utf16(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        refused("cannot make directory", path);
}

void writeWholeFile(const std::string& path, const std::string& contents) {
    // CREATE_ALWAYS empties a file that exists, so no old bytes remain after shorter contents.
    HANDLE file = CreateFileW(utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) refused("cannot open", path);
    DWORD written = 0;
    // Empty contents skip WriteFile; written stays 0, which equals the size, so the check below
    // passes.
    BOOL ok = contents.empty() ||
              WriteFile(file, contents.data(), DWORD(contents.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != contents.size()) refused("cannot write", path);
}

void setReadOnly(const std::string& path, bool readOnly) {
    // This call replaces the whole set of attributes, so others such as hidden are cleared as
    // well.
    if (!SetFileAttributesW(utf16(path).c_str(),
                            readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL))
        refused("cannot change the attributes of", path);
}

void setFileSize(const std::string& path, uint64_t size) {
    // OPEN_EXISTING refuses a missing file instead of making one.
    HANDLE file = CreateFileW(utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) refused("cannot open", path);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first.
    BOOL ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    if (!ok) refused("cannot set the size of", path);
}

} // namespace testing_support
