/*
 * Queues server-sent events per account and writes them to open streams from within httplib's
 * content provider, which blocks until there is something to send. push(), close_open() and stop()
 * change the shared state under the lock and then wake every stream.
 */
#include "event_stream.hpp"

#include <httplib.h>

#include <memory>

namespace varnello::cloud_sim {

void StreamHub::push(const std::string& email, const std::string& event, const std::string& data) {
  {
    std::lock_guard lock(mutex_);
    queued_[email].push_back("event: " + event + "\ndata: " + data + "\n\n");
  }
  changed_.notify_all();
}

void StreamHub::close_open() {
  {
    std::lock_guard lock(mutex_);
    ++closes_;
  }
  changed_.notify_all();
}

void StreamHub::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void StreamHub::serve(const std::string& email, httplib::Response& response) {
  std::uint64_t opened_at = 0;
  {
    std::lock_guard lock(mutex_);
    // Remembers how many closes there had been, so a later close_open() ends this stream but not
    // one opened after it.
    opened_at = closes_;
  }
  auto ready = std::make_shared<bool>(false);
  response.set_chunked_content_provider("text/event-stream", [this, email, opened_at, ready](std::size_t, httplib::DataSink& sink) {
    if (!*ready) {
      *ready = true;
      static constexpr std::string_view kReady = "event: ready\ndata: {}\n\n";
      return sink.write(kReady.data(), kReady.size());
    }
    std::vector<std::string> pending;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || closes_ != opened_at || !queued_[email].empty(); });
      // Takes the whole queue, so each event goes to one stream. After a close, queued events are
      // still sent; the next call finds none and ends the stream.
      pending.swap(queued_[email]);
      if (pending.empty()) {
        // A scripted close or the sim stopping: the stream ends here.
        sink.done();
        return true;
      }
    }
    for (const std::string& text : pending)
      if (!sink.write(text.data(), text.size())) return false;
    return true;
  });
}

}  // namespace varnello::cloud_sim
