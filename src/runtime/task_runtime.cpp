#include "runtime/task_runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillon::runtime {

// A queue of jobs served by detached threads. A fixed pool starts its threads
// up to the limit as work arrives and keeps them; an elastic pool starts one
// whenever no thread is idle and lets idle threads go after a while.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
public:
    enum class Growth { Fixed, Elastic };

    WorkerPool(Growth growth, std::size_t max_threads) : m_growth(growth), m_max_threads(max_threads) {}

    void submit(std::function<void()> job) {
        bool start_thread = false;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            ++m_unfinished;
            if (m_idle < m_jobs.size() && m_threads < m_max_threads) {
                ++m_threads;
                start_thread = true;
            }
        }
        if (start_thread) {
            std::thread([self = shared_from_this()] { self->serve(); }).detach();
        } else {
            m_wake.notify_one();
        }
    }

    bool wait_until_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_all_done.wait_for(lock, timeout, [&] { return m_unfinished == 0; });
    }

    void shut_down() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
    }

private:
    void serve() {
        using namespace std::chrono_literals;
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            bool have_job = false;
            if (m_growth == Growth::Elastic) {
                have_job = m_wake.wait_for(lock, 10s, [&] { return !m_jobs.empty() || m_stopping; });
            } else {
                m_wake.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
                have_job = true;
            }
            --m_idle;
            if (!have_job || m_jobs.empty()) {
                --m_threads;
                return;  // idle too long, or stopping with nothing left to do
            }
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Jobs report through their own channels; a stray exception
                // must not take the worker (and the process) down.
            }
            lock.lock();
            if (--m_unfinished == 0) m_all_done.notify_all();
        }
    }

    const Growth m_growth;
    const std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_done;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    std::size_t m_unfinished = 0;              // queued or running; guarded by m_mutex
    std::size_t m_threads = 0;                 // guarded by m_mutex
    std::size_t m_idle = 0;                    // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
};

namespace {

std::size_t task_thread_count() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

constexpr std::size_t kMaxBlockingThreads = 512;

}  // namespace

TaskRuntime::TaskRuntime()
    : m_tasks(std::make_shared<WorkerPool>(WorkerPool::Growth::Fixed, task_thread_count())),
      m_blocking(std::make_shared<WorkerPool>(WorkerPool::Growth::Elastic, kMaxBlockingThreads)) {}

TaskRuntime::~TaskRuntime() {
    m_tasks->shut_down();
    m_blocking->shut_down();
}

bool TaskRuntime::wait_until_idle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A task may start blocking work and blocking work may start a task, so
    // both must be seen idle at once.
    for (;;) {
        auto left = [&] {
            return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - std::chrono::steady_clock::now()));
        };
        if (!m_tasks->wait_until_idle(left()) || !m_blocking->wait_until_idle(left())) return false;
        if (m_tasks->wait_until_idle(std::chrono::milliseconds(0))) return true;
    }
}

void TaskRuntime::spawn(std::function<void()> task) { m_tasks->submit(std::move(task)); }

void TaskRuntime::run_blocking(std::function<void()> job) { m_blocking->submit(std::move(job)); }

}  // namespace quillon::runtime
