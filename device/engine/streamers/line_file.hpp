#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenza {

// A file of whole text lines that outlives its name: a write that fails part
// way is cut back to its last whole line, so that the next line starts one;
// when the file or its folder is deleted or replaced, the file is made again
// (at its path, else under a fresh tag beside it, else under a fresh tag in
// the default recordings folder) with everything it held. It tells nothing:
// every call returns what happened, and its owner tells the user.
// Threads: none of its own; its owner makes every call under one lock, except
// isOpen, which any thread may ask.
class LineFile {
public:
    // The system's write, replaceable so tests can fill the disk.
    using WriteFunction = std::function<long(int fd, const char* bytes, std::size_t size)>;

    // Opens `path` for reading and appending, creating it when missing; with
    // `createNew`, refuses a path that already exists. Never cuts a file.
    LineFile(std::string path, bool createNew);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    // The system's errno when the file could not be opened, else 0.
    int openError() const { return openErrno; }
    // Where the lines are going: the path given, or the file made in its place.
    const std::string& path() const { return filePath; }
    // The file's length up to its last whole line.
    std::uint64_t length() const { return fileLength; }
    bool isEmpty() const;
    // Whether the open file has lost its last name (it or its folder was
    // deleted or replaced): whatever it holds goes when it is closed.
    bool hasLostItsName() const;
    void setWriteFunction(WriteFunction write) { writeFunction = std::move(write); }

    struct Written {
        // Bytes of the text in the file: all of them, or after a failed write
        // those up to the text's last newline that reached it.
        std::size_t bytes = 0;
        // The failed write's errno; 0 when the whole text reached the file.
        int error = 0;
        // errno when the half line past the last newline could not be cut off.
        int cutBackError = 0;
    };
    Written write(const std::string& text);

    enum class Remade { AtItsPath, UnderAFreshTag, NotMade };
    struct FailedCopy {
        std::string path;
        int error;
    };
    struct Remaking {
        Remade result = Remade::NotMade;
        // The system's reason the file's own path could not be made; empty
        // when it was.
        std::string reason;
        // Files that were made but could not take the copy (removed again).
        std::vector<FailedCopy> failedCopies;
    };
    // Makes the file again from the open one, which keeps everything until it
    // is closed, and goes on writing there. Call once hasLostItsName().
    Remaking remake();

    void close();

private:
    // Makes `path` (and its folder) new, copies the open file into it and
    // goes on writing there; false, with errno, when not.
    bool moveInto(const std::string& path, int& error, std::vector<FailedCopy>& failedCopies);

    std::string filePath;
    std::atomic<int> fd{-1};
    int openErrno = 0;
    std::uint64_t fileLength = 0;
    WriteFunction writeFunction;
};

}  // namespace quenza
