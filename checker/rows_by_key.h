#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vostrelund {

// Rows found by a key each of them holds (a file's key, the watch on a file), in 4 bytes a slot: the table
// keeps only row indices, open-addressed, and reads a row's key from its owner's array of keys, where it is
// kept anyway. A hash map of key and row would take some 40 bytes a row, 40 MB for a million rows. Several
// rows may share a key (names of one file); a lookup gives every one of them.
template <typename Key>
class RowsByKey {
 public:
  // `keys[row]` is the key of `row` while it is in the table: set it before Insert, and keep it until Erase.
  explicit RowsByKey(const std::vector<Key>& keys) : Keys_(keys) {}
  RowsByKey(const RowsByKey&) = delete;
  RowsByKey& operator=(const RowsByKey&) = delete;

  void Insert(uint32_t row) {
    // At most three quarters full: a lookup meets a free slot after a few steps.
    if ((Count_ + 1) * 4 > Slots_.size() * 3)
      Reserve(std::max<size_t>(16, (Count_ + 1) * 2));
    Place(row);
    ++Count_;
  }

  // Room for this many rows without growing: a table grown while full holds its old slots and the new
  // ones for a moment.
  void Reserve(size_t rows) {
    const size_t wanted = rows + rows / 3 + 1;
    if (wanted <= Slots_.size())
      return;
    std::vector<uint32_t> old(wanted, kFree);
    old.swap(Slots_);
    for (const uint32_t row : old) {
      if (row != kFree)
        Place(row);
    }
  }

  // Takes out a row put in under the key it still holds; false when it was not there.
  bool Erase(uint32_t row) {
    if (Slots_.empty())
      return false;
    size_t hole = Home(Keys_[row]);
    while (Slots_[hole] != row) {
      if (Slots_[hole] == kFree)
        return false;
      hole = Next(hole);
    }
    // The rows after it move back into the hole where their own slot allows, so that no later lookup stops
    // at a free slot short of them.
    for (size_t at = Next(hole); Slots_[at] != kFree; at = Next(at)) {
      if (Distance(Home(Keys_[Slots_[at]]), at) >= Distance(hole, at)) {
        Slots_[hole] = Slots_[at];
        hole = at;
      }
    }
    Slots_[hole] = kFree;
    --Count_;
    return true;
  }

  // Calls each(row) for every row with this key. The table must not change meanwhile.
  template <typename Each>
  void ForEach(Key key, Each&& each) const {
    if (Slots_.empty())
      return;
    for (size_t at = Home(key); Slots_[at] != kFree; at = Next(at)) {
      if (Keys_[Slots_[at]] == key)
        each(Slots_[at]);
    }
  }

  bool Contains(Key key) const {
    bool found = false;
    ForEach(key, [&found](uint32_t) { found = true; });
    return found;
  }

  size_t Size() const { return Count_; }
  // Empties the table and gives its memory back.
  void Clear() {
    Slots_ = {};
    Count_ = 0;
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;

  // Any number of slots, not only a power of two: a million rows take 5 MB, not the 8 MB of the power of
  // two above them.
  size_t Home(Key key) const {
    // Keys that differ in a few low bits (inode numbers, watch numbers) spread over the whole table.
    uint64_t h = static_cast<uint64_t>(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<size_t>((static_cast<unsigned __int128>(h) * Slots_.size()) >> 64);
  }
  size_t Next(size_t at) const { return at + 1 == Slots_.size() ? 0 : at + 1; }
  // Steps from `from` forward to `to`, round the end of the table.
  size_t Distance(size_t from, size_t to) const { return to >= from ? to - from : to + Slots_.size() - from; }

  void Place(uint32_t row) {
    size_t at = Home(Keys_[row]);
    while (Slots_[at] != kFree)
      at = Next(at);
    Slots_[at] = row;
  }

  const std::vector<Key>& Keys_;
  std::vector<uint32_t> Slots_;  // kFree where no row is
  size_t Count_ = 0;
};

}  // namespace vostrelund
