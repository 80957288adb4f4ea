#include "storage/list_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_system.h"

namespace vostrelund {

namespace {
constexpr size_t kReadChunk = 65000;
constexpr size_t kWriteBlock = 65000;
}  // namespace

void ListFileParser::Feed(const char* data, size_t size) {
  const char* p = data;
  const char* const end = data + size;
  while (p < end) {
    const auto* t = static_cast<const char*>(std::memchr(p, Terminator_, static_cast<size_t>(end - p)));
    if (t == nullptr) {
      Partial_.append(p, end);
      return;
    }
    if (Partial_.empty()) {
      EndField(std::string_view(p, static_cast<size_t>(t - p)));
    } else {
      Partial_.append(p, t);
      EndField(Partial_);
      Partial_.clear();
    }
    p = t + 1;
  }
}

void ListFileParser::EndField(std::string_view field) {
  switch (State_) {
    case 0:
      Leaf_.assign(field);
      break;
    case 1:
      Folder_.assign(field);
      break;
    case 2:
      Size_.assign(field);
      break;
    default:
      Into_.LoadRow(std::move(Leaf_), Folder_, Size_, field);
      Leaf_ = std::string();
      State_ = 0;
      return;
  }
  ++State_;
}

Status ReadListFile(const std::string& path, WatchList& into) {
  File file = File::OpenForReading(path);
  if (!file.IsOpen())
    return Status::FromError(path, file.Error());
  std::vector<char> chunk(kReadChunk);
  // The rows are counted before they are read, and stored once in room made for all of them: a vector
  // grown row by row holds two copies for a moment, and a million rows take 50 MB each. The second
  // reading comes from the cache the first one filled.
  const char terminator = into.Style().ListFieldTerminator;
  size_t fields = 0;
  for (;;) {
    const ssize_t n = file.ReadFull(chunk.data(), chunk.size());
    if (n < 0)
      return Status::IoError(path, file.Error());
    fields += static_cast<size_t>(std::count(chunk.data(), chunk.data() + n, terminator));
    if (static_cast<size_t>(n) < chunk.size())
      break;
  }
  if (!file.Rewind())
    return Status::IoError(path, errno);
  into.ReserveRows(into.Size() + fields / 4);
  ListFileParser parser(into, into.Style());
  for (;;) {
    const ssize_t n = file.ReadFull(chunk.data(), chunk.size());
    // A read that fails is no end of the list: the rows after it would be lost at the next save.
    if (n < 0)
      return Status::IoError(path, file.Error());
    parser.Feed(chunk.data(), static_cast<size_t>(n));
    if (static_cast<size_t>(n) < chunk.size())
      break;
  }
  into.FinishLoading();
  return Status::Ok();
}

void AppendListRow(std::string& out, std::string_view leaf, std::string_view folder, std::string_view size,
                   std::string_view history, PathStyle style) {
  for (const std::string_view field : {leaf, folder, size, history}) {
    out += field;
    out += style.ListFieldTerminator;
  }
}

Status WriteListFile(const std::string& path, const WatchList& list) {
  ReplacementFile file;
  if (!file.Create(path))
    return Status::IoError(path, file.Error());
  std::string pending;
  pending.reserve(kWriteBlock + 1024);
  for (size_t i = 0; i < list.Size(); ++i) {
    if (pending.size() >= kWriteBlock) {
      if (!file.Stream().WriteAll(pending.data(), pending.size()))
        return Status::IoError(path, file.Stream().Error());
      pending.clear();
    }
    AppendListRow(pending, list.LeafName(i), list.FolderPath(i), list.SizeText(i), list.ActionHistory(i),
                  list.Style());
  }
  if (!pending.empty() && !file.Stream().WriteAll(pending.data(), pending.size()))
    return Status::IoError(path, file.Stream().Error());
  if (!file.Commit(true))
    return Status::IoError(path, file.Error());
  return Status::Ok();
}

}  // namespace vostrelund
