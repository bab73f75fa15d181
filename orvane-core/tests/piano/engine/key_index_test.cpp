#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/rng.hpp"
#include "piano/engine/key_index.hpp"

namespace pe = orvane_core::piano::engine;
using Key = pe::KeyIndex::Key;
using orvane_core::SplitMix64;

namespace {

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept { return std::hash<std::uint64_t>{}(k.first * 31 + k.second); }
};

// Pairs of distinct keys whose 32 hash bits are equal, found by drawing
// keys until two meet: the index must tell them apart by the keys
// themselves.
std::vector<std::pair<Key, Key>> colliding_pairs(std::size_t want) {
  std::unordered_map<std::uint32_t, Key> seen;
  std::vector<std::pair<Key, Key>> pairs;
  SplitMix64 r(7);
  while (pairs.size() < want) {
    const Key k{r.next(), r.next()};
    const auto [at, fresh] = seen.try_emplace(pe::KeyIndex::hash(k), k);
    if (!fresh && at->second != k) {
      pairs.emplace_back(at->second, k);
      seen.erase(at);
    }
  }
  return pairs;
}

// The index kept beside a keys array as the bank keeps it: a new key goes
// at the end, a removed one takes the last key into its place.
struct Owner {
  pe::KeyIndex index;
  std::vector<Key> keys;
  std::unordered_map<Key, std::uint32_t, KeyHash> want;

  void add(Key k) {
    keys.push_back(k);
    index.insert(k, static_cast<std::uint32_t>(keys.size() - 1));
    want[k] = static_cast<std::uint32_t>(keys.size() - 1);
  }
  void remove(std::size_t i) {
    index.erase(keys[i], keys);
    want.erase(keys[i]);
    const std::size_t last = keys.size() - 1;
    if (i != last) {
      keys[i] = keys[last];
      index.assign(keys[i], static_cast<std::uint32_t>(i), keys);
      want[keys[i]] = static_cast<std::uint32_t>(i);
    }
    keys.pop_back();
  }
};

}  // namespace

// Inserts, swap-removes (an erase and a re-point) and look-ups in a long
// random run against std::unordered_map, over keys that include many pairs
// with the same hash bits, one or both of a pair present; the table grows
// from empty past several doublings and shrinks back.
TEST(KeyIndex, MapsAsAnUnorderedMapDoesThroughCollisionsGrowthAndRemovals) {
  const auto pairs = colliding_pairs(300);
  std::vector<Key> pool;
  for (const auto& [a, b] : pairs) {
    pool.push_back(a);
    pool.push_back(b);
  }
  SplitMix64 r(11);
  for (std::size_t i = 0; i < 3000; ++i) pool.push_back({r.next(), r.next()});
  // Keys that differ from a pool key in one word only.
  for (std::size_t i = 0; i < 200; ++i) pool.push_back({pool[i].first, pool[i].second + 1});

  Owner o;
  EXPECT_EQ(o.index.find(pool[0], o.keys), pe::KeyIndex::kMissing);
  struct Phase {
    std::size_t steps;
    double add_chance;  // otherwise a removal
  };
  for (const Phase phase : {Phase{6000, 0.8}, Phase{6000, 0.5}, Phase{6000, 0.2}, Phase{4000, 0.7}}) {
    for (std::size_t step = 0; step < phase.steps; ++step) {
      const Key k = pool[r.next() % pool.size()];
      if (r.uniform() < phase.add_chance || o.keys.empty()) {
        if (!o.want.contains(k)) o.add(k);
      } else {
        o.remove(r.next() % o.keys.size());
      }
      ASSERT_EQ(o.index.size(), o.want.size());
      if (step % 97 == 0) {
        for (const Key& q : pool) {
          const auto it = o.want.find(q);
          ASSERT_EQ(o.index.find(q, o.keys), it == o.want.end() ? pe::KeyIndex::kMissing : it->second);
        }
      }
    }
  }
  // Emptied down to nothing, every look-up misses.
  while (!o.keys.empty()) o.remove(0);
  EXPECT_EQ(o.index.size(), 0U);
  for (const Key& q : pool) ASSERT_EQ(o.index.find(q, o.keys), pe::KeyIndex::kMissing);
}

// Both keys of a colliding pair present: each finds its own index, and
// removing either leaves the other found.
TEST(KeyIndex, KeysWithTheSameHashBitsKeepTheirOwnIndex) {
  const auto pairs = colliding_pairs(8);
  for (const bool first_goes : {true, false}) {
    Owner o;
    for (const auto& [a, b] : pairs) {
      o.add(a);
      o.add(b);
    }
    for (const auto& [a, b] : pairs) {
      ASSERT_EQ(o.index.find(a, o.keys), o.want.at(a));
      ASSERT_EQ(o.index.find(b, o.keys), o.want.at(b));
      ASSERT_NE(o.want.at(a), o.want.at(b));
    }
    for (const auto& [a, b] : pairs) {
      const Key gone = first_goes ? a : b, kept = first_goes ? b : a;
      for (std::size_t i = 0; i < o.keys.size(); ++i)
        if (o.keys[i] == gone) {
          o.remove(i);
          break;
        }
      ASSERT_EQ(o.index.find(gone, o.keys), pe::KeyIndex::kMissing);
      ASSERT_EQ(o.index.find(kept, o.keys), o.want.at(kept));
    }
  }
}
