#pragma once

// Managed state: one shared value per type, registered once and looked up by
// type from any thread.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quillon::runtime {

class StateRegistry {
public:
    // Registers value as the one T of the process. Returns false (and keeps
    // the earlier value) when a T is registered already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        return m_values.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered T, or null when none is.
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;  // guarded by m_mutex
};

}  // namespace quillon::runtime
