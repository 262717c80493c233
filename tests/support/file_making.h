// Making directories and files through the system's own calls, never through std::filesystem,
// whose 32-bit Linux build cannot stat a file dated after 2038.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// One directory at `path` (UTF-8, the system's separators); one that exists already is fine.
// Throws when the system refuses otherwise.
void makeOneDirectory(const std::string& path);

// `contents` as the whole of the file at `path`, made when missing. Throws when refused.
void writeWholeFile(const std::string& path, const std::string& contents);

// The file at `path` made read-only, or writable again, as the system's own calls for that do
// it. Throws when refused.
void setReadOnly(const std::string& path, bool readOnly);

// The file at `path` made `size` bytes long, the bytes past its old end reading as zeros (on most
// file systems taking no room). Throws when refused.
void setFileSize(const std::string& path, uint64_t size);

} // namespace testing_support
