// mount_cache.cpp - the bounded cache of decoded items
// ----------------------------------------------------------------------------

#include "mount_cache.h"

#include <new>

namespace datx::mount {

// Hands out decoded items from a table of slots and forgets the least recently used when their
// bytes pass the limit. get() finds or makes the slot under the lock, loads through the slot's
// once flag without it, then locks again to publish the value. keep(), which expects the lock to
// be held, charges the item's cost and evicts others.
std::shared_ptr<const Loaded> ItemCache::get(uint32_t id, const std::function<Loaded()> &load) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Slot> &s = slots_[id];
        if (!s) s = std::make_shared<Slot>();
        slot = s;
        if (slot->value) {
            if (slot->kept) lru_.splice(lru_.begin(), lru_, slot->place);
            return slot->value;
        }
    }
    // Outside the lock, so that other items are served while this one decodes.
    std::call_once(slot->once, [&] {
        std::shared_ptr<const Loaded> value;
        // Running out of memory becomes a result like any other; a different exception leaves the
        // once flag unset, so the next caller loads again.
        try {
            value = std::make_shared<const Loaded>(load());
        } catch (const std::bad_alloc &) {
            value = std::make_shared<const Loaded>(Loaded{{}, "out of memory"});
        }
        std::lock_guard lock(mutex_);
        slot->value = std::move(value);
        keep(id, slot);
    });
    std::lock_guard lock(mutex_);
    return slot->value;
}

void ItemCache::keep(uint32_t id, const std::shared_ptr<Slot> &slot) {
    const auto it = slots_.find(id);
    if (it == slots_.end() || it->second != slot) return; // dropped while it loaded
    slot->cost = slot->value->bytes.size() + slot->value->error.size();
    if (slot->cost > limit_) {
        slots_.erase(it);
        return;
    }
    lru_.push_front(id);
    slot->place = lru_.begin();
    slot->kept = true;
    held_ += slot->cost;
    // The newest item fits the limit by itself, so the loop ends before reaching it.
    while (held_ > limit_) {
        const uint32_t oldest = lru_.back();
        lru_.pop_back();
        const auto victim = slots_.find(oldest);
        held_ -= victim->second->cost;
        slots_.erase(victim);
    }
}

std::size_t ItemCache::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace datx::mount
