// A file name resolved to its full path, with the last component as the file system stores it;
// also a stream over the file.
#pragma once

#include "files/stream.h"
#include "runtime/object.h"
#include "runtime/string.h"

class File : public Object, public InOutStream {
  public:
    // Resolves `name`; never fails: a name not found on disk keeps its full path as typed.
    explicit File(const char* name);
    // Does not close the handle: the owner closes before deleting.
    ~File() override;

    // Every runtime object lives in a block; deleting through either stream interface reaches
    // these through the virtual destructor.
    using Object::operator new;
    using Object::operator delete;

    const String* getPath() const { return path; }
    // Why the name could not be resolved through its search: the code of the call that failed
    // (2 or 3 for a name that is not there), or 0 when the search found it or the call gave no
    // reason. A path kept as typed then stands for the name unless the name is a pattern.
    DWORD getResolveError() const { return resolveError; }

    int32_t bufferSize() override;
    bool queryFlag() override;
    int32_t read(char* buffer, int32_t offset, int32_t count) override;
    int32_t write(const char* buffer, int32_t offset, int32_t count) override;
    void close() override;

    // InputStream::open and OutputStream::open; both store into the one `handle`.
    void openForReading() override;
    void openForWriting() override;

  protected:
    String* path = nullptr;
    HANDLE handle = nullptr; // closed only by close(), never by the destructor
    DWORD resolveError = ERROR_SUCCESS;
};
