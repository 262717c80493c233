// Stream interfaces: abstract, without fields, outside the Object tree.
#pragma once

#include <cstdint>

class Stream {
  public:
    virtual ~Stream();
};

class InputStream : public Stream {
  public:
    ~InputStream() override;
    virtual void open() = 0;
    virtual int32_t bufferSize() = 0;
    virtual bool queryFlag() = 0;
    // Reads up to `count` bytes into buffer + offset; returns how many, 0 at the end.
    virtual int32_t read(char* buffer, int32_t offset, int32_t count) = 0;
    virtual void close() = 0;
};

class OutputStream : public Stream {
  public:
    ~OutputStream() override;
    virtual void open() = 0;
    virtual int32_t bufferSize() = 0;
    virtual bool queryFlag() = 0;
    // Writes `count` bytes from buffer + offset; returns how many were written.
    virtual int32_t write(const char* buffer, int32_t offset, int32_t count) = 0;
    virtual void close() = 0;
};

// C++ lets one function override open() of both interfaces only together. These two steps
// give each interface's open() a name of its own, so that one object can open either way.
class OutputStreamOpener : public OutputStream {
  public:
    void open() final { openForWriting(); }
    virtual void openForWriting() = 0;
};

class InputStreamOpener : public InputStream {
  public:
    void open() final { openForReading(); }
    virtual void openForReading() = 0;
};

// Both directions over one object: output first, input second.
class InOutStream : public OutputStreamOpener, public InputStreamOpener {
  public:
    ~InOutStream() override;
};
