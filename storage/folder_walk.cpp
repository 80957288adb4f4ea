#include "storage/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vostrelund {

namespace {

// One folder on the way from the top to where the walk is.
struct Level {
  File Folder;  // closed while the walk does not hold it
  uint64_t Device = 0;
  uint64_t Inode = 0;
  size_t PathEnd = 0;  // the length of the walk's path up to and including this folder's separator
  std::vector<FolderEntry> Entries;
  size_t Next = 0;  // the entry to visit next
};

class TreeWalk {
 public:
  TreeWalk(const std::string& path, char separator, const FolderTreeVisitor& visitor, size_t heldLevels)
      : Path_(path), Separator_(separator), Visitor_(visitor), Budget_(std::max<size_t>(heldLevels, 2)) {}

  void Run(File top) {
    Enter(std::move(top));
    while (!Levels_.empty()) {
      const size_t depth = Levels_.size() - 1;
      if (Levels_[depth].Next == Levels_[depth].Entries.size()) {
        Leave();
        continue;
      }
      if (!Reopen(depth))
        continue;
      Level& level = Levels_[depth];
      const FolderEntry& entry = level.Entries[level.Next++];
      if (entry.Kind == EntryKind::Folder) {
        File sub = File::OpenFolderAt(level.Folder, entry.Name);
        if (sub.IsOpen()) {
          Path_.append(entry.Name).push_back(Separator_);
          Enter(std::move(sub));
        } else if (sub.Error() != ELOOP) {
          // ELOOP: it became a link since the folder was read, passed over as links are
          Visitor_.OnFailure(Status::IoError(Path_ + entry.Name + Separator_, sub.Error()));
        }
      } else if (entry.Kind == EntryKind::File) {
        Visitor_.OnFile(level.Folder, entry.Name, Path_);
      } else if (entry.Kind == EntryKind::Unknown) {
        Visitor_.OnFailure(Status::IoError(Path_ + entry.Name, entry.Error));
      }
    }
  }

 private:
  // Takes a folder just opened, named by the path as it stands, onto the stack with its entries. A folder
  // that cannot be read to its end adds nothing of it, and says so: part of a folder would look like the
  // whole of it.
  void Enter(File folder) {
    Level level;
    struct stat st {};
    if (::fstat(folder.Descriptor(), &st) != 0) {
      Visitor_.OnFailure(Status::IoError(Path_, errno));
      CutPath();
      return;
    }
    if (const Status read = ReadFolder(folder, Path_, level.Entries); !read.IsOk()) {
      Visitor_.OnFailure(Status::IoError(Path_, read.Error()));
      CutPath();
      return;
    }
    level.Folder = std::move(folder);
    level.Device = static_cast<uint64_t>(st.st_dev);
    level.Inode = static_cast<uint64_t>(st.st_ino);
    level.PathEnd = Path_.size();
    Levels_.push_back(std::move(level));
    Hold(Levels_.size() - 1);
  }

  // Back to the folder above, the path with it.
  void Leave() {
    if (!Held_.empty() && Held_.back() == Levels_.size() - 1)
      Held_.pop_back();
    Levels_.pop_back();
    CutPath();
  }

  void CutPath() { Path_.resize(Levels_.empty() ? 0 : Levels_.back().PathEnd); }

  // Opens again, by name from the deepest folder still held, every level down to `depth`. A level that
  // cannot be opened, or that is no longer the folder first walked, is told, and the walk leaves it with
  // everything below: whatever now stands under its name was never read.
  bool Reopen(size_t depth) {
    if (Levels_[depth].Folder.IsOpen())
      return true;
    for (size_t at = Held_.back() + 1; at <= depth; ++at) {
      const size_t start = Levels_[at - 1].PathEnd;
      const std::string name = Path_.substr(start, Levels_[at].PathEnd - 1 - start);
      File folder = File::OpenFolderAt(Levels_[at - 1].Folder, name);
      struct stat st {};
      Status failure;
      if (!folder.IsOpen())
        failure = Status::IoError(Path_.substr(0, Levels_[at].PathEnd), folder.Error());
      else if (::fstat(folder.Descriptor(), &st) != 0)
        failure = Status::IoError(Path_.substr(0, Levels_[at].PathEnd), errno);
      else if (static_cast<uint64_t>(st.st_dev) != Levels_[at].Device ||
               static_cast<uint64_t>(st.st_ino) != Levels_[at].Inode)
        failure = Status::Failed(Path_.substr(0, Levels_[at].PathEnd), "replaced while it was read");
      if (!failure.IsOk()) {
        Visitor_.OnFailure(std::move(failure));
        while (Levels_.size() > at)
          Leave();
        return false;
      }
      Levels_[at].Folder = std::move(folder);
      Hold(at);
    }
    return true;
  }

  // Counts a level as held, letting go of another when the budget is spent. The top and the newest are
  // kept; of the others goes the one whose loss leaves the smallest gap for its distance from the newest,
  // so that held levels thin out towards the top and a long way back up costs few reopenings.
  void Hold(size_t depth) {
    Held_.push_back(depth);
    if (Held_.size() <= Budget_)
      return;
    const uint64_t newest = Held_.back();
    size_t victim = 1;
    uint64_t bestGap = 0, bestDistance = 1;
    for (size_t k = 1; k + 1 < Held_.size(); ++k) {
      const uint64_t gap = Held_[k + 1] - Held_[k - 1];
      const uint64_t distance = newest - Held_[k] + 1;
      if (k == 1 || gap * bestDistance < bestGap * distance) {
        victim = k;
        bestGap = gap;
        bestDistance = distance;
      }
    }
    Levels_[Held_[victim]].Folder.Close();
    Held_.erase(Held_.begin() + static_cast<std::ptrdiff_t>(victim));
  }

  std::string Path_;
  const char Separator_;
  const FolderTreeVisitor& Visitor_;
  const size_t Budget_;
  std::vector<Level> Levels_;
  std::vector<size_t> Held_;  // the levels whose folders are open, shallowest first
};

}  // namespace

void WalkFolderTree(File top, const std::string& path, char separator, const FolderTreeVisitor& visitor,
                    size_t heldLevels) {
  TreeWalk(path, separator, visitor, heldLevels).Run(std::move(top));
}

}  // namespace vostrelund
