#pragma once
// Resources: native objects that pages hold by number (images, menus, tray
// icons, key-value stores). The table owns each object until a page closes
// its id or the application ends; commands look objects up by id and type.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qv::framework {

// Base of every object kept in the table. Closing an id only drops the
// table's reference; the object ends when its last user lets go of it.
class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when a page closes the id (before the table drops it), so
  // that an object can let go of native things that others may still hold.
  virtual void on_close() {}
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  // Stores `resource` under a new id (never 0, never reused).
  ResourceId add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    const ResourceId id = next_id_++;
    entries_.emplace(id, std::move(resource));
    return id;
  }

  // The object under `id` when it exists and is a T; null otherwise.
  template <class T>
  std::shared_ptr<T> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second);
  }

  // Removes the id; false when there was none.
  bool close(ResourceId id) {
    std::shared_ptr<Resource> closed;
    {
      std::lock_guard lock(mutex_);
      const auto it = entries_.find(id);
      if (it == entries_.end()) return false;
      closed = std::move(it->second);
      entries_.erase(it);
    }
    // Outside the lock: an object may reach the table again while closing.
    closed->on_close();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  ResourceId next_id_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

}  // namespace qv::framework
