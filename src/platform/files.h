#pragma once
// DOS files on the host. Every path given here is a DOS path (drive letters, "\",
// case-insensitive names); the host maps it before it touches the file system.
// Failures of the BBS's own files are reported with FileError, which names the DOS path,
// the host path and the reason.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorl::platform {

class FileError : public std::runtime_error {
 public:
  FileError(std::string dosPath, std::string hostPath, std::string reason)
      : std::runtime_error(dosPath + " (" + hostPath + "): " + reason),
        DosPath(std::move(dosPath)),
        HostPath(std::move(hostPath)),
        Reason(std::move(reason)) {}
  std::string DosPath;
  std::string HostPath;
  std::string Reason;
};

enum class PathStatus { Found, FileNotFound, PathNotFound };

struct ResolvedPath {
  std::string Host;   // the host path the DOS path maps to (as it would be created)
  PathStatus Status;  // whether the file is there, or which part is missing
};

// A file of fixed-length records opened in shared mode. Records count from 1. Reads and
// writes touch records at their offsets; the file is cut back only by Truncate, to undo
// an extension that failed.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual int64_t Length() = 0;
  // Reads record n. Bytes beyond the end of the file read as zeros.
  virtual void ReadRecord(int64_t n, std::span<char> into) = 0;
  virtual void WriteRecord(int64_t n, std::span<const char> from) = 0;
  // Cuts the file back to a length it had before the door extended it.
  virtual void Truncate(int64_t length) = 0;
  // Writes bytes with one write, from an offset within record n of recordSize bytes: one
  // field, a run of them (the record's other bytes in the file stay as they are), or
  // whole records from n on.
  virtual void WriteBytes(int64_t n, std::size_t recordSize, std::size_t offset,
                          std::span<const char> from) = 0;
};

// Reads a text file line by line. Lines end at LF; a CR before it is dropped. The file
// ends at the first Ctrl-Z (0x1A), as DOS text input does.
class TextReader {
 public:
  virtual ~TextReader() = default;
  // False at the end of the file.
  virtual bool ReadLine(std::string& line) = 0;
  // The next piece of the current line, at most `most` bytes (at least 1), so that a line
  // of any length is read in bounded memory; lineEnds tells whether the line ends after
  // it. False at the end of the file. Pieces of a line joined are what ReadLine gives.
  // This default reads the line whole, as one piece; readers of large files bound it.
  virtual bool ReadPiece(std::string& piece, std::size_t most, bool& lineEnds) {
    (void)most;
    lineEnds = true;
    return ReadLine(piece);
  }
  // As ReadPiece, but the piece may be a view into the reader's own buffer (valid until
  // the next read), so that a line held whole there is not copied; scratch holds the
  // piece otherwise. This default reads into scratch.
  virtual bool ReadPieceView(std::string_view& piece, std::string& scratch, std::size_t most,
                             bool& lineEnds) {
    const bool read = ReadPiece(scratch, most, lineEnds);
    piece = scratch;
    return read;
  }
};

enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate };

// An advisory lock on one file name, shared by every node of the host: held while the
// object lives.
class NameLock {
 public:
  virtual ~NameLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual ResolvedPath Resolve(std::string_view dosPath) = 0;

  // Throws FileError when the file cannot be opened.
  virtual std::unique_ptr<RecordFile> OpenRecords(std::string_view dosPath, OpenMode mode) = 0;
  // nullptr when the file cannot be opened for reading.
  virtual std::unique_ptr<TextReader> OpenText(std::string_view dosPath) = 0;

  // The file's size; 0 when it cannot be opened for any reason but a missing directory
  // (and for an empty file); -1 when a directory in the path does not exist.
  virtual int32_t FileSize(std::string_view dosPath) = 0;

  // Appends bytes with one write to a log, creating it. Throws FileError on failure, and
  // for anything but a regular file (a FIFO, a device), which could hold the door.
  virtual void Append(std::string_view dosPath, std::string_view bytes) = 0;

  // Deletes a file; false when there was nothing to delete or it could not be deleted.
  virtual bool Delete(std::string_view dosPath) = 0;

  // Whether two DOS directory paths name the same host directory, whatever their spelling
  // (case, drive letters, trailing "\", "." parts, links). "" is the working directory.
  // A path that cannot be mapped to the host names no directory.
  virtual bool SameDirectory(std::string_view dosPathA, std::string_view dosPathB) = 0;

  // Takes the lock of a file's name without waiting: nullptr while another holder (this
  // node or another) has it. Names that DOS would take for the same file (case, spelling
  // of the directory) share one lock. The lock never creates or touches anything in the
  // file's directory.
  virtual std::unique_ptr<NameLock> TryLockName(std::string_view dosPath) = 0;
};

}  // namespace quorl::platform
