// Which platform a test runs on, for expectations that differ by platform.
#pragma once

namespace testing_support {

#ifdef _WIN32
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

// The emulator a cross-built suite runs under (qemu-user), for a test it cannot support to name
// when it skips; empty when the suite runs natively.
#ifdef MTIMEWAIT_TEST_EMULATOR
inline constexpr const char* emulator = MTIMEWAIT_TEST_EMULATOR;
#else
inline constexpr const char* emulator = "";
#endif

// `été.txt` and `ÉTÉ.txt` in the bytes the platform's A calls take: UTF-8 on Linux, the ANSI code
// page (1252) on Windows, whose programs here carry no UTF-8 manifest.
inline constexpr const char* accentedStored = onWindows ? "\xE9t\xE9.txt" : "\xC3\xA9t\xC3\xA9.txt";
inline constexpr const char* accentedTyped = onWindows ? "\xC9T\xC9.txt" : "\xC3\x89T\xC3\x89.txt";
// Not UTF-8 on Linux (ÿþ in code page 1252): such bytes compare as themselves there.
inline constexpr const char* strayStored = "\xFF\xFE.txt";
inline constexpr const char* strayTyped = "\xFF\xFE.TXT";

} // namespace testing_support
