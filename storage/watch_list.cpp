/*
 * Holds the watch list as a vector of rows kept sorted by Less, each row storing its leaf name and
 * three TextPool ids for its folder, size and history texts. Insert and Remove edit the vector in
 * place, while LoadRow appends rows and FinishLoading sorts them once. A batch collects inserts,
 * cancels and removals in Pending_ and Removed_, and EndBatch applies them as one compaction and
 * one stable merge. Derived data is built lazily: EnsureIndexed builds the folded-name counts and
 * IndexRow then keeps them current; EnsureNames builds the flat-name buckets, shared flags and
 * hashed index; EnsureFolders builds the folder set. RowsChanged marks the last two stale and
 * bumps Shape_.
 */
#include "storage/watch_list.h"

#include <algorithm>

#include "storage/backup_store.h"

namespace vostrelund {

// Compares as std::string_view::compare does, byte by byte as unsigned chars, so "ab" sorts before
// "abc" and "Z" before "a".
NameOrder ByteOrder() {
  return [](std::string_view a, std::string_view b) { return a.compare(b); };
}

// Returns the id a text already has, or appends the text; ids are dense and given in first-seen
// order, so interning "/a/", "/b/", "/a/" yields 0, 1, 0.
TextPool::Id TextPool::Intern(std::string_view text) {
  if (const auto found = Ids_.find(text); found != Ids_.end())
    return found->second;
  const auto id = static_cast<Id>(Texts_.size());
  Texts_.emplace_back(text);
  // The key views the pool's own copy, not the caller's text, so it stays valid once the caller's
  // buffer is gone.
  Ids_.emplace(Texts_.back(), id);
  return id;
}

// After this, ids restart at 0, so every StoredRow made before refers to nothing; WatchList clears
// its pool only together with its rows.
void TextPool::Clear() {
  Ids_ = {};
  Texts_ = {};
}

WatchList::WatchList(NameOrder order, PathStyle style) : Order_(std::move(order)), Style_(style) {}

WatchedFile WatchList::Row(size_t index) const {
  return {LeafName(index), FolderPath(index), SizeText(index), ActionHistory(index)};
}

std::vector<WatchedFile> WatchList::Rows() const {
  std::vector<WatchedFile> rows;
  rows.reserve(Rows_.size());
  for (size_t i = 0; i < Rows_.size(); ++i)
    rows.push_back(Row(i));
  return rows;
}

// Three-way form of Less over texts, used by ExactRange's binary search, so it must order exactly
// as Less does: identical leaves by folder bytes, otherwise by Order_, and names that collate
// equal by their bytes. With a case-blind order, "A.txt" against "a.txt" collates 0, and then 'A'
// (0x41) before 'a' (0x61) gives a negative result.
int WatchList::Compare(std::string_view leafA, std::string_view folderA, std::string_view leafB,
                       std::string_view folderB) const {
  if (leafA == leafB)
    return folderA.compare(folderB);
  if (const int c = Order_(leafA, leafB); c != 0)
    return c;
  return leafA.compare(leafB);
}

// Same order as Compare; equal folder ids mean equal texts, so the folder strings are compared
// only when the ids differ.
bool WatchList::Less(const StoredRow& a, const StoredRow& b) const {
  if (a.LeafName == b.LeafName)
    return a.Folder != b.Folder && Pool_.Text(a.Folder) < Pool_.Text(b.Folder);
  if (const int c = Order_(a.LeafName, b.LeafName); c != 0)
    return c < 0;
  return a.LeafName < b.LeafName;
}

// Interns the three shared texts; only the leaf name is copied into the row.
WatchList::StoredRow WatchList::Store(const WatchedFile& row) {
  return {row.LeafName, Pool_.Intern(row.FolderPath), Pool_.Intern(row.SizeText),
          Pool_.Intern(row.ActionHistory)};
}

// IndexRow counts the row only once the folded-name index has been built; otherwise EnsureIndexed
// picks it up later.
size_t WatchList::Insert(const WatchedFile& row) {
  StoredRow stored = Store(row);
  ++Revision_;
  // upper_bound lands after every row equal to the new one, so a duplicate is placed after those
  // already there.
  const auto at = std::upper_bound(Rows_.begin(), Rows_.end(), stored,
                                   [this](const StoredRow& a, const StoredRow& b) { return Less(a, b); });
  IndexRow(stored, +1);
  RowsChanged();
  return static_cast<size_t>(Rows_.insert(at, std::move(stored)) - Rows_.begin());
}

// Clear runs first, so the pool starts empty and holds only these rows' texts.
void WatchList::Assign(const std::vector<WatchedFile>& rows) {
  Clear();
  ReserveRows(rows.size());
  for (const WatchedFile& row : rows)
    LoadRow(row.LeafName, row.FolderPath, row.SizeText, row.ActionHistory);
  FinishLoading();
}

// Appends with no ordering and no index upkeep; FinishLoading must run before the list is
// searched, since ExactRange and Insert rely on the order.
void WatchList::LoadRow(std::string leaf, std::string_view folder, std::string_view size,
                        std::string_view history) {
  Rows_.push_back({std::move(leaf), Pool_.Intern(folder), Pool_.Intern(size), Pool_.Intern(history)});
  ++Revision_;
}

void WatchList::FinishLoading() {
  const auto less = [this](const StoredRow& a, const StoredRow& b) { return Less(a, b); };
  // is_sorted costs one pass on an ordered file; stable_sort keeps equal rows in file order, the
  // places successive Inserts would have given them.
  if (!std::is_sorted(Rows_.begin(), Rows_.end(), less))
    std::stable_sort(Rows_.begin(), Rows_.end(), less);
  // No shrink_to_fit: it copies every row to a new place, and the room was made for them beforehand.
  DropIndexes();
  RowsChanged();
}

// Rows and pool move together because the rows' ids index the loaded pool. The loaded list's rows
// keep the order they already had; this list's Order_ is not applied to them again.
void WatchList::TakeRows(WatchList&& loaded) {
  ++Revision_;
  Rows_ = std::move(loaded.Rows_);
  Pool_ = std::move(loaded.Pool_);  // the rows' ids are the loaded pool's
  // A moved-from vector and pool are left in unspecified states; clearing them leaves `loaded` an
  // empty, usable list.
  loaded.Rows_.clear();
  loaded.Pool_.Clear();
  DropIndexes();
  RowsChanged();
}

// The marks are sized to the rows as they stand now, so BatchRemove indices refer to the list
// before the batch; nothing visible changes until EndBatch.
void WatchList::BeginBatch() {
  Batching_ = true;
  Pending_.clear();
  PendingCancelled_.clear();
  PendingByFile_.clear();
  PendingByName_.clear();
  Removed_.clear();
  RemovedMark_.assign(Rows_.size(), false);
}

// PendingByFile_ keys by folder plus folded leaf, so two spellings of one file on a case-blind
// file system share a slot, and the newer row takes it over.
void WatchList::BatchInsert(const WatchedFile& row) {
  StoredRow stored = Store(row);
  IndexRow(stored, +1);
  // Pending_.size() is the slot a fresh row will get; for a known file the existing slot is
  // returned and this value is ignored.
  const auto [slot, fresh] =
      PendingByFile_.try_emplace(FoldedKey(row.LeafName, row.FolderPath), Pending_.size());
  const size_t at = slot->second;
  if (fresh) {
    Pending_.push_back(std::move(stored));
    PendingCancelled_.push_back(false);
  } else {
    // The replaced row's count is taken back, so the pair nets to one count for the file.
    IndexRow(Pending_[at], -1);
    // the same file under a name the file system takes for the same: its flat name may differ
    const auto [first, last] = PendingByName_.equal_range(NameHash(PlainName(Pending_[at])));
    // Only the entry for this slot is erased; other pending rows can share the hash.
    for (auto it = first; it != last; ++it) {
      if (it->second == at) {
        PendingByName_.erase(it);
        break;
      }
    }
    Pending_[at] = std::move(stored);
  }
  // Filed under the hash of the row now in the slot.
  PendingByName_.emplace(NameHash(PlainName(Pending_[at])), at);
}

// An unknown file, or one already cancelled, is ignored. The slot stays in Pending_ with a
// cancelled flag, so the indices that other slots hold in PendingByFile_ and PendingByName_ remain
// right; EndBatch skips it.
void WatchList::BatchCancel(std::string_view leaf, std::string_view folder) {
  const auto slot = PendingByFile_.find(FoldedKey(leaf, folder));
  if (slot == PendingByFile_.end())
    return;
  const size_t at = slot->second;
  PendingByFile_.erase(slot);
  const auto [first, last] = PendingByName_.equal_range(NameHash(PlainName(Pending_[at])));
  for (auto it = first; it != last; ++it) {
    if (it->second == at) {
      PendingByName_.erase(it);
      break;
    }
  }
  IndexRow(Pending_[at], -1);
  PendingCancelled_[at] = true;
}

// Requires BeginBatch, with index below the row count it saw. The mark makes a repeated removal a
// no-op, so the row's count is taken back only once.
void WatchList::BatchRemove(size_t index) {
  if (RemovedMark_[index])
    return;
  RemovedMark_[index] = true;
  IndexRow(Rows_[index], -1);
  Removed_.push_back(index);
}

void WatchList::EndBatch() {
  Batching_ = false;
  // A batch that changed nothing (a cancelled chooser, files that could not be read) leaves the list as
  // it was, and its file need not be written again.
  std::vector<StoredRow> pending;
  pending.reserve(Pending_.size());
  // Cancelled slots are left out; the others move out in slot order.
  for (size_t i = 0; i < Pending_.size(); ++i) {
    if (!PendingCancelled_[i])
      pending.push_back(std::move(Pending_[i]));
  }
  Pending_ = {};
  PendingCancelled_ = {};
  // Nothing changed: the lookup state is reset, while Revision_ and Shape_ stay as they were.
  if (pending.empty() && Removed_.empty()) {
    PendingByFile_ = {};
    PendingByName_ = {};
    RemovedMark_ = {};
    return;
  }
  ++Revision_;
  RowsChanged();
  PendingByFile_ = {};
  PendingByName_ = {};
  RemovedMark_ = {};
  // Removals first, then one merge; rows of the batch go after equal rows already present, as inserting
  // them one by one would put them.
  const bool wasIndexed = Indexed_;
  Indexed_ = false;  // the rows' counts are already up to date
  RemoveRows(std::move(Removed_));
  Removed_ = {};
  const auto less = [this](const StoredRow& a, const StoredRow& b) { return Less(a, b); };
  // stable_sort keeps rows that compare equal in the order they were added to the batch.
  std::stable_sort(pending.begin(), pending.end(), less);
  const size_t middle = Rows_.size();
  Rows_.insert(Rows_.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
  // inplace_merge is stable and takes equal elements from the first range first, so old rows
  // precede equal batch rows.
  std::inplace_merge(Rows_.begin(), Rows_.begin() + static_cast<std::ptrdiff_t>(middle), Rows_.end(), less);
  Indexed_ = wasIndexed;
}

void WatchList::Clear() {
  ++Revision_;
  Rows_ = {};
  Pool_.Clear();
  DropIndexes();
  RowsChanged();
}

// The row is uncounted before erase, while it still exists; erase shifts every later index down by
// one.
void WatchList::Remove(size_t index) {
  ++Revision_;
  IndexRow(Rows_[index], -1);
  RowsChanged();
  Rows_.erase(Rows_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Empty input returns without touching Revision_ or Shape_.
void WatchList::RemoveRows(std::vector<size_t> indices) {
  if (indices.empty())
    return;
  ++Revision_;
  RowsChanged();
  std::sort(indices.begin(), indices.end());
  // Sorted and deduplicated, the indices are met in order by one forward walk; any index at or
  // past the end is never reached and so is ignored.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  size_t next = 0;
  size_t write = 0;
  // Keeps the surviving rows in order, moving each down over the gaps: for rows 0..4, indices {3,
  // 1, 3} become {1, 3}, rows 0, 2 and 4 land at 0, 1 and 2, and the vector is cut to 3.
  for (size_t read = 0; read < Rows_.size(); ++read) {
    if (next < indices.size() && indices[next] == read) {
      IndexRow(Rows_[read], -1);
      ++next;
      continue;
    }
    if (write != read)
      Rows_[write] = std::move(Rows_[read]);
    ++write;
  }
  Rows_.resize(write);
}

// Two partition points over the sorted rows: the first row not below the key, then the first row
// past it that differs. Together they give [first, last) of the rows with this exact leaf and
// folder. The search holds only while Compare and Less agree.
std::pair<size_t, size_t> WatchList::ExactRange(std::string_view leaf, std::string_view folder) const {
  const auto compare = [&](const StoredRow& r) {
    return Compare(r.LeafName, Pool_.Text(r.Folder), leaf, folder);
  };
  const auto first =
      std::partition_point(Rows_.begin(), Rows_.end(), [&](const StoredRow& r) { return compare(r) < 0; });
  const auto last =
      std::partition_point(first, Rows_.end(), [&](const StoredRow& r) { return compare(r) == 0; });
  return {static_cast<size_t>(first - Rows_.begin()), static_cast<size_t>(last - Rows_.begin())};
}

// On a case-sensitive file system the same file means identical bytes, found by binary search.
std::vector<size_t> WatchList::FindSameFile(std::string_view leaf, std::string_view folder) const {
  std::vector<size_t> found;
  if (!Style_.CaseBlindNames) {
    const auto [first, last] = ExactRange(leaf, folder);
    for (size_t i = first; i < last; ++i)
      found.push_back(i);
    return found;
  }
  // Case variants of a name need not sort next to each other, so the index only says whether a scan
  // can find anything; re-adding a file is the rare case.
  EnsureIndexed();
  // A miss in the counts returns nothing without the O(n) scan; a hit leads to a scan of every row
  // by folder bytes and SameLeafName.
  const auto hit = FoldedNameCounts_.find(FoldedKey(leaf, folder));
  if (hit == FoldedNameCounts_.end())
    return found;
  for (size_t i = 0; i < Rows_.size(); ++i) {
    if (FolderPath(i) == folder && SameLeafName(Style_, LeafName(i), leaf))
      found.push_back(i);
  }
  return found;
}

// The flat name is the folder then the leaf, passed through MakeBackupName under this list's
// style.
std::string WatchList::PlainName(std::string_view leaf, std::string_view folder) const {
  std::string name;
  name.reserve(folder.size() + leaf.size());
  name += folder;
  name += leaf;
  MakeBackupName(name, Style_);
  return name;
}

// Folds a 64-bit hash to 32 bits by XOR of its halves; with a 32-bit size_t the shifted part is
// zero and the hash passes unchanged.
uint32_t WatchList::NameHash(std::string_view name) {
  const size_t h = std::hash<std::string_view>{}(name);
  return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
}

// With no bucket bits the shift would be 32, which is undefined on a 32-bit value, so that case
// maps every hash to bucket 0.
size_t WatchList::PlainBucket(uint32_t hash) const {
  return PlainShift_ >= 32 ? 0 : hash >> PlainShift_;
}

// Requires EnsureNames. Rows come out ascending because EnsureNames fills each bucket in row
// order.
template <typename Each>
void WatchList::ForEachWithPlainName(std::string_view name, Each&& each) const {
  const size_t bucket = PlainBucket(NameHash(name));
  for (uint32_t k = PlainStart_[bucket]; k < PlainStart_[bucket + 1]; ++k) {
    const StoredRow& row = Rows_[PlainRows_[k]];
    // The flat name is as long as the path: most rows of the bucket are told apart without making it.
    if (Pool_.Text(row.Folder).size() + row.LeafName.size() == name.size() && PlainName(row) == name)
      each(static_cast<size_t>(PlainRows_[k]));
  }
}

// The buffer is reused across rows, so no allocation is made for each row.
uint32_t WatchList::PlainHash(const StoredRow& row, std::string& buffer) const {
  buffer.assign(Pool_.Text(row.Folder));
  buffer += row.LeafName;
  MakeBackupName(buffer, Style_);
  return NameHash(buffer);
}

void WatchList::EnsureNames() const {
  if (NamesKnown_)
    return;
  // Set before building because BackupName, called below, re-enters EnsureNames and must return at
  // once.
  NamesKnown_ = true;
  // About four rows a bucket, by the top bits of the hash. The hashes are worked out again where needed
  // rather than kept: an array of them would add 4 MB a million rows at the moment the pass needs most.
  unsigned bits = 0;
  // Finds the smallest bit count for which 4 << bits reaches the row count, capped at 30. For 1000
  // rows that is 8 bits: 256 buckets of about 3.9 rows each. Up to 4 rows give 0 bits and one
  // bucket.
  while (bits < 30 && (size_t{1} << (bits + 2)) < Rows_.size())
    ++bits;
  PlainShift_ = 32 - bits;
  const size_t buckets = size_t{1} << bits;
  std::string buffer;
  PlainStart_.assign(buckets + 1, 0);
  // First pass of a counting sort: the number of rows in each bucket.
  for (const StoredRow& row : Rows_)
    ++PlainStart_[PlainBucket(PlainHash(row, buffer))];
  for (size_t b = 1; b < buckets; ++b)
    PlainStart_[b] += PlainStart_[b - 1];  // each bucket's end, for now
  // Sentinel end of the last bucket, read as PlainStart_[b + 1].
  PlainStart_[buckets] = static_cast<uint32_t>(Rows_.size());
  // From the last row back, each put before the rows of its bucket placed already: the rows of a bucket
  // stand in their order, and each bucket's end moves back to its start.
  PlainRows_.assign(Rows_.size(), 0);
  // With counts [2, 1] and rows 0, 1, 2 in buckets 0, 1, 0, the ends [2, 3] and this loop give
  // PlainRows_ [0, 2, 1] and starts [0, 2, 3].
  for (size_t i = Rows_.size(); i-- > 0;)
    PlainRows_[--PlainStart_[PlainBucket(PlainHash(Rows_[i], buffer))]] = static_cast<uint32_t>(i);
  SharedName_.assign(Rows_.size(), false);
  // Rows share a flat name only where their hashes meet; the names themselves decide.
  std::vector<std::pair<uint32_t, uint32_t>> bucket;  // hash and row
  for (size_t b = 0; b < buckets; ++b) {
    if (PlainStart_[b + 1] - PlainStart_[b] < 2)
      continue;
    bucket.clear();
    for (uint32_t k = PlainStart_[b]; k < PlainStart_[b + 1]; ++k)
      bucket.emplace_back(PlainHash(Rows_[PlainRows_[k]], buffer), PlainRows_[k]);
    // Sorting by (hash, row) groups equal full hashes; names are compared pairwise only inside a
    // group, so the quadratic cost stays with true hash collisions.
    std::sort(bucket.begin(), bucket.end());
    for (size_t first = 0; first < bucket.size();) {
      size_t last = first + 1;
      while (last < bucket.size() && bucket[last].first == bucket[first].first)
        ++last;
      for (size_t x = first; x + 1 < last; ++x) {
        const std::string name = PlainName(Rows_[bucket[x].second]);
        for (size_t y = x + 1; y < last; ++y) {
          if (PlainName(Rows_[bucket[y].second]) == name) {
            SharedName_[bucket[x].second] = true;
            SharedName_[bucket[y].second] = true;
          }
        }
      }
      first = last;
    }
  }
  // Hashed names are worked out once here, not at every event in the backup folder.
  HashedIndex_.clear();
  for (size_t i = 0; i < Rows_.size(); ++i) {
    // Hashed names are needed where the flat name is shared or the path is longer than
    // kMaxFileNameLength; HashedIndex_ is sorted by (hash, row) for the equal_range below.
    if (SharedName_[i] || Pool_.Text(Rows_[i].Folder).size() + Rows_[i].LeafName.size() > kMaxFileNameLength)
      HashedIndex_.emplace_back(NameHash(BackupName(i)), static_cast<uint32_t>(i));
  }
  std::sort(HashedIndex_.begin(), HashedIndex_.end());
}

// Looks in two places, the flat names of rows whose name is not shared and the hashed index, and
// checks every hit against the full name.
std::vector<size_t> WatchList::RowsWithBackupName(std::string_view name) const {
  EnsureNames();
  std::vector<size_t> rows;
  if (name.size() <= kMaxFileNameLength) {
    ForEachWithPlainName(name, [&](size_t row) {
      if (!SharedName_[row])
        rows.push_back(row);
    });
  }
  const uint32_t hash = NameHash(name);
  // The comparator looks at the hash alone, so the probe's row part does not matter.
  const auto [hashedFirst, hashedLast] =
      std::equal_range(HashedIndex_.begin(), HashedIndex_.end(), std::pair<uint32_t, uint32_t>(hash, 0),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = hashedFirst; it != hashedLast; ++it) {
    if (BackupName(it->second) == name)
      rows.push_back(it->second);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Passes the full path and the shared flag from EnsureNames; BackupFileName chooses the flat or
// the hashed form.
std::string WatchList::BackupName(size_t index) const {
  EnsureNames();
  return BackupFileName(FullPath(index), SharedName_[index], Style_);
}

// Only a row with this exact leaf gives its own name; a case variant returned by FindSameFile does
// not.
std::string WatchList::BackupNameOf(std::string_view leaf, std::string_view folder) const {
  for (const size_t row : FindSameFile(leaf, folder)) {
    if (LeafName(row) == leaf)
      return BackupName(row);
  }
  const std::string path = std::string(folder) + std::string(leaf);
  const std::vector<std::string> sharing = PathsWithPlainName(leaf, folder);
  // The path's own entry, as a pending batch row, does not count; any other path with this flat
  // name makes the name shared.
  const bool shared =
      std::any_of(sharing.begin(), sharing.end(), [&](const std::string& p) { return p != path; });
  return BackupFileName(path, shared, Style_);
}

// Outside a batch RemovedMark_ is empty and every row counts. During a batch, removed rows are
// skipped and pending rows are added from PendingByName_, from which cancelled rows were erased.
std::vector<std::string> WatchList::PathsWithPlainName(std::string_view leaf, std::string_view folder) const {
  EnsureNames();
  const std::string wanted = PlainName(leaf, folder);
  const uint32_t hash = NameHash(wanted);
  std::vector<std::string> paths;
  ForEachWithPlainName(wanted, [&](size_t row) {
    if (RemovedMark_.empty() || !RemovedMark_[row])
      paths.push_back(FullPath(row));
  });
  if (Batching_) {
    const auto [from, to] = PendingByName_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
      const StoredRow& row = Pending_[it->second];
      if (PlainName(row) == wanted)
        paths.push_back(Pool_.Text(row.Folder) + row.LeafName);
    }
  }
  return paths;
}

// seen is indexed by pool id, so each folder text is hashed once however many rows share it; the
// pool also holds size and history texts, hence its whole size.
void WatchList::EnsureFolders() const {
  if (FoldersKnown_)
    return;
  FoldersKnown_ = true;
  Folders_.clear();
  std::vector<bool> seen(Pool_.Size(), false);
  for (const StoredRow& row : Rows_) {
    if (!seen[row.Folder]) {
      seen[row.Folder] = true;
      // The set holds views of pool texts; Clear and TakeRows, the calls that clear or replace the
      // pool, also call RowsChanged, so the set is rebuilt before it is read again.
      Folders_.insert(Pool_.Text(row.Folder));
    }
  }
}

// Tries each prefix ending in a separator, shortest first, and returns the first that is a row's
// folder. For "/srv/www/img/" with a row in "/srv/www/" and a '/' separator, "/" and "/srv/" miss
// and 9 is returned.
size_t WatchList::TreeTopLength(std::string_view folder) const {
  EnsureFolders();
  for (size_t slash = folder.find(Style_.Separator); slash != std::string_view::npos;
       slash = folder.find(Style_.Separator, slash + 1)) {
    if (Folders_.count(folder.substr(0, slash + 1)) != 0)
      return slash + 1;
  }
  return folder.size();
}

std::vector<std::string> WatchList::Folders() const {
  EnsureFolders();
  // Copied from an unordered set, so the folders come in no particular order.
  return std::vector<std::string>(Folders_.begin(), Folders_.end());
}

// Counts what the list will hold once the batch ends: rows present and not marked removed, plus
// pending rows not cancelled. Indexed_ is set first because IndexRow does nothing while it is
// false.
void WatchList::EnsureIndexed() const {
  if (Indexed_)
    return;
  Indexed_ = true;
  for (size_t i = 0; i < Rows_.size(); ++i) {
    if (RemovedMark_.empty() || !RemovedMark_[i])
      IndexRow(Rows_[i], +1);
  }
  for (size_t i = 0; i < Pending_.size(); ++i) {
    if (!PendingCancelled_[i])
      IndexRow(Pending_[i], +1);
  }
}

// A count that reaches zero is erased, so a missing key means no row; only case-blind styles keep
// counts.
void WatchList::IndexRow(const StoredRow& row, int delta) const {
  if (!Indexed_)
    return;
  const auto bump = [delta](auto& map, auto key) {
    auto& count = map[key];
    count += delta;
    if (count == 0)
      map.erase(key);
  };
  if (Style_.CaseBlindNames)
    bump(FoldedNameCounts_, FoldedKey(row.LeafName, Pool_.Text(row.Folder)));
}

void WatchList::DropIndexes() const {
  Indexed_ = false;
  FoldedNameCounts_ = {};
}

// Key of the folder, a NUL, then the leaf as LeafNameKey folds it under this style.
std::string WatchList::FoldedKey(std::string_view leaf, std::string_view folder) const {
  std::string key(folder);
  key += '\0';
  key += LeafNameKey(Style_, leaf);
  return key;
}

}  // namespace vostrelund
