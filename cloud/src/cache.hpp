#pragma once
// A least-recently-used map of fixed capacity in entries and, when given a
// weight per value, in total weight: the process-wide header cache and each
// reader's tile cache (both in entries and bytes).

#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <unordered_map>
#include <utility>

namespace velmora::cloud {

// Every value weighs nothing: only the entry count bounds the cache.
struct Weightless {
  template <class Value>
  std::size_t operator()(const Value&) const noexcept { return 0; }
};

template <class Key, class Value, class Hash = std::hash<Key>, class Weigh = Weightless>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity,
                    std::size_t max_weight = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity < 1 ? 1 : capacity), max_weight_(max_weight) {
    index_.reserve(capacity_);
  }

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return index_.size(); }
  std::size_t weight() const noexcept { return weight_; }

  // The value, made most recently used; null when absent.
  Value* get(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second);
    return &it->second->second;
  }

  // Replaces the value of a present key, or adds the entry; either way the
  // entry becomes most recently used, and the least recently used ones leave
  // until both bounds hold. A value heavier than the whole bound is not kept
  // (nor the key's older value).
  void insert(const Key& key, Value value) {
    const std::size_t w = Weigh{}(value);
    erase(key);
    if (w > max_weight_) return;
    order_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(order_.end()));
    weight_ += w;
    while (index_.size() > capacity_ || weight_ > max_weight_) {
      weight_ -= Weigh{}(order_.front().second);
      index_.erase(order_.front().first);
      order_.pop_front();
    }
  }

  // Removes the entry of `key`, if any.
  void erase(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    weight_ -= Weigh{}(it->second->second);
    order_.erase(it->second);
    index_.erase(it);
  }

  void clear() {
    index_.clear();
    order_.clear();
    weight_ = 0;
  }

 private:
  using Order = std::list<std::pair<Key, Value>>;  // least recently used first
  std::size_t capacity_;
  std::size_t max_weight_;
  std::size_t weight_ = 0;
  Order order_;
  std::unordered_map<Key, typename Order::iterator, Hash> index_;
};

}  // namespace velmora::cloud
