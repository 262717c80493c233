// Names handed to the W functions, so that a test program in any code page passes UTF-8 names
// on as they are meant.
#pragma once

#include <string>

#include "platform/win32.h"

namespace testing_support {

// `text` read as UTF-8; bytes that are not UTF-8 are read in the ANSI code page instead, as the
// A functions would.
inline std::wstring utf16(const std::string& text) {
    for (UINT codePage : {UINT(CP_UTF8), UINT(CP_ACP)}) {
        DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        int size = MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
        if (size == 0 && !text.empty()) continue;
        std::wstring wide(size_t(size), L'\0');
        MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), wide.data(), size);
        return wide;
    }
    return std::wstring();
}

} // namespace testing_support
