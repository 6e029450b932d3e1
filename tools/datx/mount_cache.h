/*
 * mount_cache.h - decoded items kept for datx mount, up to a number of bytes
 * ----------------------------------------------------------------------------
 * Readers hold what they get by shared pointer, so an item dropped from the
 * cache lives on for the files still open on it. Many threads may ask for one
 * item at once: one decodes it, the others wait for that result.
 */
#ifndef DATX_MOUNT_CACHE_H
#define DATX_MOUNT_CACHE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace datx::mount {

/* An item's file bytes, or why it could not be had. */
struct Loaded {
    std::vector<uint8_t> bytes;
    std::string error; // empty when 'bytes' hold the item
};

class ItemCache {
  public:
    /* Keeps at most 'limit' bytes of items (a failure costs its message's length). */
    explicit ItemCache(std::size_t limit) : limit_(limit) {}

    /*
     * Item 'id' from the cache, or from 'load' (called once however many threads ask at the
     * same time). An item larger than the whole cache is handed out without being kept.
     */
    std::shared_ptr<const Loaded> get(uint32_t id, const std::function<Loaded()> &load);

    /* The bytes kept now. */
    std::size_t held() const;

  private:
    struct Slot {
        std::once_flag once;
        std::shared_ptr<const Loaded> value; // set under the cache's lock
        std::list<uint32_t>::iterator place; // in lru_, once kept
        bool kept = false;
        std::size_t cost = 0;
    };
    void keep(uint32_t id, const std::shared_ptr<Slot> &slot);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, std::shared_ptr<Slot>> slots_;
    std::list<uint32_t> lru_; // most recently used first
    std::size_t held_ = 0;
};

} // namespace datx::mount

#endif
