#pragma once

// The asynchronous runtime: a small fixed set of task threads for request
// tasks (each generate request runs as one), and a pool for blocking work that
// grows with demand, so a long download or generation never starves another.
// Threads are created on first use. Both are safe to use from any thread.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "common/result.h"

namespace quillon::runtime {

// The outcome of one piece of blocking work. join() waits for it; an
// exception that escaped the work becomes the error, described by its text.
template <class T>
class JoinHandle {
public:
    explicit JoinHandle(std::future<T> future) : m_future(std::move(future)) {}

    Result<T> join() {
        try {
            if constexpr (std::is_void_v<T>) {
                m_future.get();
                return {};
            } else {
                return m_future.get();
            }
        } catch (const std::exception& e) {
            return make_error(std::string("task failed: ") + e.what());
        } catch (...) {
            return make_error("task failed: unknown exception");
        }
    }

private:
    std::future<T> m_future;
};

class WorkerPool;

class TaskRuntime {
public:
    TaskRuntime();
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs task on a task thread. An exception escaping it is dropped: a
    // task reports through its own channel (a responder, the model status).
    void spawn(std::function<void()> task);

    // Runs job on the pool for blocking work; a new thread is started when
    // none is idle. Returns at once. An exception escaping job is dropped: it
    // reports through its own channel, like a task.
    void run_blocking(std::function<void()> job);

    // The same for work whose outcome the caller waits for with join().
    template <class Fn>
    auto spawn_blocking(Fn&& work) -> JoinHandle<std::invoke_result_t<Fn>> {
        using R = std::invoke_result_t<Fn>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(work));
        JoinHandle<R> handle(packaged->get_future());
        run_blocking([packaged] { (*packaged)(); });
        return handle;
    }

    // Waits until no task and no blocking work is queued or running; false
    // when that did not happen within timeout.
    bool wait_until_idle(std::chrono::milliseconds timeout);

private:
    // Shared with the worker threads, which may outlive this object: the last
    // handle of the application can be dropped by a task of its own.
    std::shared_ptr<WorkerPool> m_tasks;
    std::shared_ptr<WorkerPool> m_blocking;
};

}  // namespace quillon::runtime
