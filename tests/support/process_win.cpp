// Child processes through CreateProcessA and the process handle.
#include "tests/support/process.h"

#include <stdexcept>

#include "platform/win32.h"
#include "tests/support/utf16_win.h"

namespace testing_support {

namespace {

// Quotes one argument so that the C run-time's command-line splitting gives it back unchanged:
// backslashes are literal unless they precede a quote, where each needs doubling.
void appendQuoted(std::string& line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

HANDLE handleOf(intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory) {
    std::string line;
    appendQuoted(line, program);
    for (const std::string& argument : arguments) {
        line += ' ';
        appendQuoted(line, argument);
    }
    // Wide, so that a UTF-8 name reaches the program as the same characters whatever this test
    // program's own code page is.
    std::wstring wideLine = utf16(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(utf16(program).c_str(), wideLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, utf16(workingDirectory).c_str(), &startup, &created)) {
        throw std::runtime_error("cannot start " + program + ": error " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(created.hThread);
    native = reinterpret_cast<intptr_t>(created.hProcess);
}

Process::~Process() {
    if (final == ProcessState::running()) kill();
    CloseHandle(handleOf(native));
}

ProcessState Process::waitFor(std::chrono::milliseconds limit) {
    if (final != ProcessState::running()) return final;
    DWORD result = WaitForSingleObject(handleOf(native), DWORD(limit.count()));
    if (result == WAIT_TIMEOUT) return ProcessState::running();
    if (result != WAIT_OBJECT_0) throw std::runtime_error("cannot wait for the process");
    DWORD code = 0;
    if (!GetExitCodeProcess(handleOf(native), &code))
        throw std::runtime_error("cannot read the exit code");
    final = ProcessState::exited(code);
    return final;
}

void Process::kill() {
    if (final != ProcessState::running()) return;
    TerminateProcess(handleOf(native), 1);
    waitFor(std::chrono::milliseconds(INFINITE));
}

} // namespace testing_support
