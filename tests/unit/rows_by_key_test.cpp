#include "checker/rows_by_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace vostrelund {
namespace {

std::vector<uint32_t> Found(const RowsByKey<uint64_t>& table, uint64_t key) {
  std::vector<uint32_t> rows;
  table.ForEach(key, [&rows](uint32_t row) { rows.push_back(row); });
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The table against a plain map of key to rows, through a long run of the changes the tracker makes: rows
// given a key, re-keyed, taken out. Few keys for many rows, so that names of one file (rows sharing a key)
// and runs of taken slots that wrap round the table's end are the common case, not the rare one.
TEST(RowsByKey, FindsEveryRowOfAKeyThroughInsertsRekeysAndRemovals) {
  struct Case {
    size_t Rows;
    uint64_t Keys;  // keys drawn from 1..Keys
    int Steps;
  };
  for (const Case c : {Case{40, 3, 4000}, Case{300, 50, 20000}, Case{20000, 15000, 60000}}) {
    SCOPED_TRACE("rows " + std::to_string(c.Rows) + ", keys " + std::to_string(c.Keys));
    std::vector<uint64_t> keys(c.Rows, 0);
    RowsByKey<uint64_t> table(keys);
    std::map<uint64_t, std::set<uint32_t>> expected;
    std::mt19937_64 random(11);
    for (int step = 0; step < c.Steps; ++step) {
      const auto row = static_cast<uint32_t>(random() % c.Rows);
      const uint64_t key = random() % 4 == 0 ? 0 : 1 + random() % c.Keys;  // 0: the row has no key
      if (keys[row] != 0) {
        ASSERT_TRUE(table.Erase(row));
        expected[keys[row]].erase(row);
      }
      keys[row] = key;
      if (key != 0) {
        table.Insert(row);
        expected[key].insert(row);
      }
    }
    size_t count = 0;
    for (const auto& [key, rows] : expected) {
      ASSERT_EQ(Found(table, key), std::vector<uint32_t>(rows.begin(), rows.end())) << "key " << key;
      EXPECT_EQ(table.Contains(key), !rows.empty());
      count += rows.size();
    }
    EXPECT_EQ(table.Size(), count);
    EXPECT_FALSE(table.Contains(c.Keys + 1));
    // A row not in the table is not taken out, and takes nothing else with it.
    const auto absent =
        static_cast<uint32_t>(std::find(keys.begin(), keys.end(), uint64_t{0}) - keys.begin());
    ASSERT_LT(absent, keys.size());
    keys[absent] = 1;
    EXPECT_FALSE(table.Erase(absent));
    keys[absent] = 0;
    EXPECT_EQ(table.Size(), count);
    // Emptied row by row, every other row is still found until its own turn.
    for (uint32_t row = 0; row < c.Rows; ++row) {
      if (keys[row] == 0)
        continue;
      const uint64_t key = keys[row];
      ASSERT_TRUE(table.Erase(row));
      keys[row] = 0;
      expected[key].erase(row);
      ASSERT_EQ(Found(table, key), std::vector<uint32_t>(expected[key].begin(), expected[key].end()));
    }
    EXPECT_EQ(table.Size(), 0u);
  }
}

// Many rows, one file among them with thousands of names: its rows fill one long run of slots, which other
// keys' rows cross and which removals close up. Every row is still found by its own key, and that file's
// rows are found whole.
TEST(RowsByKey, ManyRowsAndAFileWithThousandsOfNames) {
  constexpr uint32_t kRows = 200000;
  std::vector<uint64_t> keys(kRows);
  for (uint32_t row = 0; row < kRows; ++row)
    keys[row] = row % 1000 < 10 ? 7 : 0x1000000000ull + row;  // 2,000 names of one file
  RowsByKey<uint64_t> table(keys);
  for (uint32_t row = 0; row < kRows; ++row)
    table.Insert(row);
  EXPECT_EQ(Found(table, 7).size(), 2000u);
  for (uint32_t row = 0; row < kRows; row += 997) {
    if (keys[row] != 7) {
      ASSERT_EQ(Found(table, keys[row]), std::vector<uint32_t>{row});
    }
  }
  for (uint32_t row = 0; row < kRows; row += 2)
    ASSERT_TRUE(table.Erase(row));
  EXPECT_EQ(Found(table, 7).size(), 1000u);
  for (uint32_t row = 1; row < kRows; row += 2 * 997) {
    if (keys[row] != 7) {
      ASSERT_EQ(Found(table, keys[row]), std::vector<uint32_t>{row});
    }
  }
  EXPECT_TRUE(Found(table, keys[20]).empty());  // a row of its own, taken out
}

}  // namespace
}  // namespace vostrelund
