#pragma once

#include <string>
#include <utility>

namespace vostrelund {

// What became of a call to the system, kept from the call up to whoever reports it: done, a file that
// does not exist, or an error with the path it concerns and the system's reason. A missing file and a
// disk that fails to read are different news: only the first may ever be taken for "nothing there".
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status NotFound(std::string path) { return Status(Kind::NotFound, std::move(path), 2 /* ENOENT */); }
  static Status IoError(std::string path, int error) { return Status(Kind::IoError, std::move(path), error); }
  // A failure the system did not name: `reason` says it in the system's manner.
  static Status Failed(std::string path, std::string reason) {
    Status status(Kind::IoError, std::move(path), 5 /* EIO */);
    status.Detail_ = std::move(reason);
    return status;
  }
  // ENOENT and ENOTDIR (a folder on the way is gone) mean the file is not there; anything else is an error.
  static Status FromError(std::string path, int error);

  bool IsOk() const { return Kind_ == Kind::Ok; }
  bool IsNotFound() const { return Kind_ == Kind::NotFound; }
  bool IsIoError() const { return Kind_ == Kind::IoError; }
  const std::string& Path() const { return Path_; }
  int Error() const { return Error_; }
  // The system's words for the error, as strerror gives them in the C locale ("Input/output error").
  std::string Reason() const;
  // "path (reason)", or nothing for a success.
  std::string ToString() const;

 private:
  enum class Kind { Ok, NotFound, IoError };
  Status(Kind kind, std::string path, int error) : Kind_(kind), Path_(std::move(path)), Error_(error) {}

  Kind Kind_ = Kind::Ok;
  std::string Path_;
  int Error_ = 0;
  std::string Detail_;
};

}  // namespace vostrelund
