#include "pane_support/file_writers.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/file_lock.hpp"
#include "base/log.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app::file_writers {
namespace {

constexpr std::string_view kWriterThread = "settings-write";
constexpr std::size_t kFileCount = 6;

struct QueuedJob {
  std::uint64_t number = 0;  // in the order queued, from 1
  std::move_only_function<void()> run;
};

struct Writer {
  std::mutex mutex;
  std::deque<QueuedJob> jobs;
  std::uint64_t queued = 0;  // the number of the last job queued
  bool draining = false;     // a worker takes the jobs in turn
  bool running = false;      // it runs one now
  // The locks a job gave up on after the whole limit, and the last job queued by then: the jobs
  // up to that one were waiting behind the same holder, so they fail at once with the same text
  // instead of each waiting the limit again. A job queued later tries afresh. Drain's alone.
  std::map<std::filesystem::path, std::string> busy;
  std::uint64_t busy_through = 0;
};

std::array<Writer, kFileCount>& writers() {
  static std::array<Writer, kFileCount> all;
  return all;
}

Writer& writer_of(SharedFile file) { return writers().at(static_cast<std::size_t>(file)); }

void run_job(SharedFile file, std::move_only_function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    base::log::warn("a change of a shared file failed", {.op = file_name(file), .error = e.what()});
  } catch (...) {
    base::log::warn("a change of a shared file failed", {.op = file_name(file), .error = "unknown error"});
  }
  job = nullptr;  // what it captured goes here, before the next job starts
}

// The writer's worker: the jobs in the order queued, until none is left.
void drain(SharedFile file) {
  Writer& writer = writer_of(file);
  std::unique_lock lock(writer.mutex);
  while (!writer.jobs.empty()) {
    QueuedJob job = std::move(writer.jobs.front());
    writer.jobs.pop_front();
    if (job.number > writer.busy_through) writer.busy.clear();
    base::BusyLocks locks{.known = writer.busy, .found = {}};
    writer.running = true;
    lock.unlock();
    {
      const base::BusyLockScope noted(locks);
      run_job(file, job.run);
    }
    lock.lock();
    writer.running = false;
    if (!locks.found.empty()) {
      for (auto& [path, text] : locks.found) writer.busy.insert_or_assign(path, std::move(text));
      writer.busy_through = writer.queued;
    }
  }
  writer.draining = false;
}

}  // namespace

std::string_view file_name(SharedFile file) {
  switch (file) {
    case SharedFile::settings:
      return "settings.json";
    case SharedFile::shortcuts:
      return "shortcuts.json";
    case SharedFile::desktop_controls:
      return "desktop-controls.json";
    case SharedFile::mimeapps:
      return "mimeapps.list";
    case SharedFile::extension_defaults:
      return "the extension defaults";
    case SharedFile::agent_providers:
      return "agent-providers.json";
  }
  return "a shared file";
}

bool queue(SharedFile file, std::move_only_function<void()> job) {
  Writer& writer = writer_of(file);
  // Held across the start of the worker: a job queued meanwhile must find it started, or not.
  std::lock_guard lock(writer.mutex);
  writer.jobs.push_back(QueuedJob{.number = ++writer.queued, .run = std::move(job)});
  if (writer.draining) return true;
  if (!workers::spawn(std::string(kWriterThread), [file] { drain(file); })) {
    writer.jobs.pop_back();
    return false;
  }
  writer.draining = true;
  return true;
}

std::size_t unfinished(SharedFile file) {
  Writer& writer = writer_of(file);
  std::lock_guard lock(writer.mutex);
  return writer.jobs.size() + (writer.running ? 1 : 0);
}

JobRunner runner(SharedFile file) {
  return [file, wake = zorv_ui::wake::WakeHandle::create()](std::move_only_function<void()> job) {
    return queue(file, [job = std::move(job), wake]() mutable {
      // Also after a job that threw: whoever waits for its message looks and finds none.
      struct WakeAfter {
        const zorv_ui::wake::WakeHandle& wake;
        ~WakeAfter() { wake.wake(); }
      } after{wake};
      job();
    });
  };
}

workers::Spawner spawner(SharedFile file) {
  return [file](std::optional<std::string> /*name*/, std::move_only_function<void()> body) {
    return queue(file, std::move(body));
  };
}

}  // namespace settings_app::file_writers
