#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vostrelund {

// Entries that appear in the folder trees the user added: what a defacer uploads first is a file of its
// own (a web shell), which no watched file's comparison would ever see. Every folder of the trees has a
// watch of its own (inotify), so a name that comes is known at once; a folder that comes is walked and
// watched in its turn. A full walk finds what the events could not tell (a queue that overflowed, the
// time the guard did not run).
class NewFileWatch {
 public:
  // Whether an entry, by its full path, is no news (a listed file).
  using Known = std::function<bool(const std::string&)>;

  NewFileWatch();
  ~NewFileWatch();
  NewFileWatch(const NewFileWatch&) = delete;
  NewFileWatch& operator=(const NewFileWatch&) = delete;

  // Watches the trees afresh and walks them whole: every entry of them is a candidate, but for those
  // `known` (when given) takes for no news, left out as they are found: a site of a million listed files
  // is not held as a million paths until the next Collect. Folders in `skip` (the guard's own state
  // folder) are left out.
  void Reset(const std::set<std::string, std::less<>>& trees, const std::string& skip,
             const Known& known = {});
  // The entries that came since the last call (full paths; whatever kind they are, links included: a
  // link a site grows is served too). Entries for which `known` is true are left out.
  std::vector<std::string> Collect(const Known& known);
  size_t Watches() const { return Folders_.size(); }
  // Folders of the trees that could not be watched (the user's limit of watches reached): their new
  // entries are found by reading them again at each collection.
  size_t Unwatched() const { return Unwatched_; }
  bool Works() const { return Fd_ >= 0; }

 private:
  void Walk(const std::string& folder, std::vector<std::string>& found, const Known& known);
  bool WatchFolder(const std::string& folder);
  // The folders without a watch or not read whole, read again at each Collect until they are.
  void LookAgain(std::vector<std::string>& found, const Known& known);

  int Fd_ = -1;
  std::map<int, std::string> Folders_;  // watch -> folder path, ending with '/'
  std::set<std::string, std::less<>> Trees_;
  std::string Skip_;
  std::vector<std::string> Pending_;  // found by walks, not yet collected
  // Folders whose watch could not be set (a failed open or inotify_add_watch) or that could not be read,
  // with the names they held when last read: a file dropped there is found by reading them again at the
  // next collection, never missed for good.
  std::map<std::string, std::set<std::string>> Unseen_;
  bool Overflowed_ = false;
  size_t Unwatched_ = 0;
};

}  // namespace vostrelund
