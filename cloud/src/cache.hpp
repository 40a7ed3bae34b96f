#pragma once
// A least-recently-used map of fixed capacity (in entries): the process-wide
// header cache and each reader's tile cache.

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace velmora::cloud {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    index_.reserve(capacity_);
  }

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return index_.size(); }

  // The value, made most recently used; null when absent.
  Value* get(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second);
    return &it->second->second;
  }

  // Replaces the value of a present key, or adds the entry and evicts the least
  // recently used one when full; either way the entry becomes most recently used.
  void insert(const Key& key, Value value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.end(), order_, it->second);
      return;
    }
    if (index_.size() == capacity_) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(order_.end()));
  }

 private:
  using Order = std::list<std::pair<Key, Value>>;  // least recently used first
  std::size_t capacity_;
  Order order_;
  std::unordered_map<Key, typename Order::iterator, Hash> index_;
};

}  // namespace velmora::cloud
