#pragma once

// The documents being read in the background, registered as shared state:
// each reading's stop flag and how far it got, so that Stop, removing the
// document and deleting the conversation reach a reading that runs, and
// list_documents can show it. Its one lock is taken alone and held only to
// copy or change an entry.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::app {

class AttachmentReadings {
public:
    struct Reading {
        std::string conversation;
        std::string attachment;
        std::string name;
        std::size_t done = 0;
        std::size_t total = 0;
    };

    // The new reading's stop flag.
    std::shared_ptr<std::atomic<bool>> begin(const std::string& conversation, const std::string& attachment,
                                             const std::string& name) {
        std::lock_guard guard(m_lock);
        auto& entry = m_entries[attachment];
        entry.reading = {conversation, attachment, name, 0, 0};
        entry.stop = std::make_shared<std::atomic<bool>>(false);
        return entry.stop;
    }
    void progress(const std::string& attachment, std::size_t done, std::size_t total) {
        std::lock_guard guard(m_lock);
        if (auto found = m_entries.find(attachment); found != m_entries.end()) {
            found->second.reading.done = done;
            found->second.reading.total = total;
        }
    }
    void end(const std::string& attachment) {
        std::lock_guard guard(m_lock);
        m_entries.erase(attachment);
    }
    // True when such a reading was running (of the conversation, when one is named).
    bool stop(const std::string& attachment, const std::string* conversation = nullptr) {
        std::lock_guard guard(m_lock);
        auto found = m_entries.find(attachment);
        if (found == m_entries.end()) return false;
        if (conversation && found->second.reading.conversation != *conversation) return false;
        found->second.stop->store(true);
        return true;
    }
    void stop_conversation(const std::string& conversation) {
        std::lock_guard guard(m_lock);
        for (auto& [id, entry] : m_entries)
            if (entry.reading.conversation == conversation) entry.stop->store(true);
    }
    std::vector<Reading> running(const std::string& conversation) const {
        std::lock_guard guard(m_lock);
        std::vector<Reading> found;
        for (const auto& [id, entry] : m_entries)
            if (entry.reading.conversation == conversation) found.push_back(entry.reading);
        return found;
    }

private:
    struct Entry {
        Reading reading;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

}  // namespace quillon::app
