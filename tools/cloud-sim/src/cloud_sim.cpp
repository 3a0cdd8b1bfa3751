#include "cloud_sim/cloud_sim.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "event_stream.hpp"
#include "routes.hpp"

namespace varnello::cloud_sim {

// Gives the first header whose name matches without regard to letter case. The four-iterator
// std::equal compares lengths too, so "Accept" does not match "Accept-Language".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); }))
      return value;
  }
  return std::nullopt;
}

struct CloudSim::Impl {
  httplib::Server server;
  std::thread thread;
  // Set once listening returns, so that the wait in start() ends even when the server never came
  // to run.
  std::atomic<bool> listen_ended{false};
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  // Shared by two kinds of waiter: held faults wait for `stopping`, wait_for_hits() for a new
  // request. It needs notify_all(), since notify_one() could wake only the wrong one.
  mutable std::condition_variable changed;
  // Nothing sets it back to false, so a pause begun after stop() returns at once.
  bool stopping = false;
  State state;
  StreamHub streams;
  std::vector<RecordedRequest> requests;
  std::multimap<std::pair<std::string, std::string>, Fault> faults;

  // Waits up to `span`, or until the server stops; false when it stops.
  bool pause(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, span, [&] { return stopping; });
  }
  void hold_until_stopped() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }

  // The fault for this request, used up by one.
  std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
    // The caller holds `mutex`: this reads and changes `faults` without locking.
    auto found = faults.find({method, path});
    if (found == faults.end()) return std::nullopt;
    // Copied first because the next line may erase the entry. With times = 2 the first request
    // leaves 1 and the second removes the fault; a fault that starts at 0 or below is not counted
    // and stays until clear_faults().
    Fault fault = found->second;
    if (found->second.times > 0 && --found->second.times == 0) faults.erase(found);
    return fault;
  }

  // Must run without `mutex`, which pause() and hold_until_stopped() lock themselves. The parts
  // have a fixed precedence: callback, delay, hang, cut body, pieces, plain body; a hang therefore
  // ignores the status and body.
  void play(const Fault& fault, httplib::Response& response) {
    if (fault.while_outstanding) fault.while_outstanding();
    if (fault.delay.count() > 0 && !pause(fault.delay)) return;
    if (fault.hang) {
      hold_until_stopped();
      return;
    }
    response.status = fault.status;
    for (const auto& [name, value] : fault.headers) response.set_header(name, value);
    if (fault.cut_after) {
      // The provider runs after this function and its caller have returned, so it needs its own
      // copy of the body.
      const std::string body = fault.body;
      const std::size_t cut = std::min(*fault.cut_after, body.size());
      // Announces the full length but sends `cut` bytes. For a 10-byte body and cut_after = 4, the
      // first call writes 4 bytes, the next one starts at offset 4 and fails the response. A
      // cut_after beyond the body is lowered to its size, and the body arrives whole.
      response.set_content_provider(body.size(), fault.content_type,
                                    [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset < cut) {
                                        sink.write(body.data() + offset, cut - offset);
                                        return true;
                                      }
                                      // Ends the connection with the rest of the body unsent.
                                      return false;
                                    });
      return;
    }
    if (!fault.pieces.empty() || fault.hold_open) {
      auto pieces = fault.pieces;
      auto hold_open = fault.hold_open;
      response.set_chunked_content_provider(
          fault.content_type, [this, pieces, hold_open, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            // Each call sends one piece; `next` lives in the lambda and carries the position from
            // call to call.
            if (next < pieces.size()) {
              if (!pause(pieces[next].delay)) return false;
              const std::string& text = pieces[next].text;
              ++next;
              // An empty piece is only a delay. It must not be written, as a chunk of length zero
              // marks the end of a chunked body.
              if (!text.empty()) return sink.write(text.data(), text.size());
              return true;
            }
            if (hold_open) hold_until_stopped();
            sink.done();
            return true;
          });
      return;
    }
    response.set_content(fault.body, fault.content_type);
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    for (const auto& [key, value] : request.params) recorded.query.emplace(key, value);
    for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
    recorded.body = request.body;

    std::optional<Fault> fault;
    Answer answer;
    std::optional<std::string> stream_of;
    {
      std::lock_guard lock(mutex);
      // Recorded before the answer is worked out, so wait_for_hits() sees a request that a fault
      // still holds.
      requests.push_back(recorded);
      changed.notify_all();
      // A fault comes before routing: the faulted request reaches no route handler and changes no
      // state.
      fault = take_fault(recorded.method, recorded.path);
      if (!fault && recorded.method == "GET" && recorded.path == "/api/v1/events/stream") {
        // The email is copied because `account` points into `state`, which may change once the
        // lock is gone.
        if (const Account* account = bridge_account(state, recorded)) stream_of = account->email;
        else answer = Answer{401, R"({"error":"Sign in to Varnello Cloud first"})"};
      } else if (!fault) {
        const auto all = routes();
        const auto route = std::find_if(all.begin(), all.end(), [&](const Route& r) {
          return r.method == recorded.method && r.path == recorded.path;
        });
        // Exact paths go first, then the feature routes with ids in their paths; what neither
        // knows is a 404. Both run under the lock, so handlers see `state` one request at a time.
        if (route != all.end()) answer = route->handle(state, recorded);
        else answer = feature_answer(state, recorded).value_or(Answer{404, R"({"error":"Not found"})"});
      }
    }
    if (fault) {
      play(*fault, response);
      return;
    }
    if (stream_of) {
      streams.serve(*stream_of, response);
      return;
    }
    response.status = answer.status;
    if (answer.status != 204) response.set_content(answer.body, answer.content_type);
  }
};

CloudSim::CloudSim() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->handle(request, response);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
}

CloudSim::~CloudSim() { stop(); }

std::optional<std::uint16_t> CloudSim::start(std::uint16_t port) {
  Impl& s = *impl_;
  // Port 0 asks the system for a free port. Binding happens on the caller's thread, so a failure
  // can be returned and base_url() is right as soon as this returns.
  if (port == 0) {
    const int bound = s.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::nullopt;
    s.port = static_cast<std::uint16_t>(bound);
  } else {
    if (!s.server.bind_to_port("127.0.0.1", port)) return std::nullopt;
    s.port = port;
  }
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listen_ended = true;
  });
  // The server's stop() shuts only a server that already listens: called before that (a test that
  // never reaches the service), it did nothing and the listener then waited in accept() forever.
  while (!s.server.is_running() && !s.listen_ended) std::this_thread::yield();
  return s.port;
}

void CloudSim::stop() {
  Impl& s = *impl_;
  {
    // Changed under the lock so that a waiter cannot test the flag, miss the notify and then sleep
    // on. Held requests and streams are released before the join, which would otherwise wait for
    // their worker threads. A second call, as from the destructor, finds no joinable thread.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  s.streams.stop();
  s.server.stop();
  if (s.thread.joinable()) s.thread.join();
}

std::string CloudSim::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void CloudSim::add_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  std::string email = account.email;
  // An account already held under this email is replaced.
  impl_->state.accounts[email] = std::move(account);
}

std::optional<Account> CloudSim::account(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->state.accounts.find(std::string(email));
  if (found == impl_->state.accounts.end()) return std::nullopt;
  // A copy, so the caller can read it without the lock.
  return found->second;
}

std::optional<std::string> CloudSim::code(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->state.codes.find(std::string(email));
  if (found == impl_->state.codes.end()) return std::nullopt;
  return found->second;
}

std::size_t CloudSim::bridge_tokens(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  // The map goes from token to email, so one account may hold several tokens.
  return static_cast<std::size_t>(std::count_if(impl_->state.bridge_tokens.begin(), impl_->state.bridge_tokens.end(),
                                                [&](const auto& entry) { return entry.second == email; }));
}

std::string CloudSim::add_journal_image(std::string_view email, std::int64_t account, std::int64_t position_id,
                                        std::string kind, std::string mime, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  return cloud_sim::add_journal_image(impl_->state.features, std::string(email), account, position_id, std::move(kind),
                                      std::move(mime), std::move(bytes));
}

void CloudSim::fault(std::string method, std::string path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  // Several faults may wait under the same method and path; a new one does not replace the others.
  impl_->faults.emplace(std::make_pair(std::move(method), std::move(path)), std::move(fault));
}

void CloudSim::push_event(const std::string& email, const std::string& event, const std::string& data) {
  // Takes no Impl lock: StreamHub guards its own queue, and an event pushed with no stream open
  // waits there.
  impl_->streams.push(email, event, data);
}

void CloudSim::close_event_streams() { impl_->streams.close_open(); }

void CloudSim::set_rules(std::string_view path, std::string_view email, std::string_view login, std::string json) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.rules[{std::string(path), std::string(email), std::string(login)}] = std::move(json);
}

void CloudSim::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RecordedRequest> CloudSim::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t CloudSim::hits(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  // Faulted requests count too. The path is compared exactly, without the query string.
  return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const auto& r) {
    return r.method == method && r.path == path;
  }));
}

bool CloudSim::wait_for_hits(std::string_view method, std::string_view path, std::size_t count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts from the start of the record, not from this call: with 2 hits recorded, count = 3 waits
  // for one more. False means the timeout passed first.
  return impl_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const auto& r) {
             return r.method == method && r.path == path;
           })) >= count;
  });
}

}  // namespace varnello::cloud_sim
