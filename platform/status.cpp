#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace vostrelund {

Status Status::FromError(std::string path, int error) {
  if (error == ENOENT || error == ENOTDIR)
    return Status(Kind::NotFound, std::move(path), error);
  return Status(Kind::IoError, std::move(path), error == 0 ? EIO : error);
}

std::string Status::Reason() const {
  if (IsOk())
    return std::string();
  if (!Detail_.empty())
    return Detail_;
  // The same words whatever the user's language: they go into a log that is read on other machines.
  const char* text = ::strerrordesc_np(Error_);
  return text != nullptr ? std::string(text) : "error " + std::to_string(Error_);
}

std::string Status::ToString() const {
  if (IsOk())
    return std::string();
  return Path_ + " (" + Reason() + ")";
}

}  // namespace vostrelund
