#pragma once

// The service's event stream: "ready" when a stream opens, then every event pushed for the
// stream's account, until a scripted close ends the open streams or the sim stops. Internal to
// cloud-sim.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Response;
}

namespace varnello::cloud_sim {

class StreamHub {
 public:
  // Queues one event for the account's open and next streams.
  void push(const std::string& email, const std::string& event, const std::string& data);
  // Ends every open stream after what it has queued: the client sees the server close it.
  void close_open();
  void stop();
  // Answers one stream request of the account.
  void serve(const std::string& email, httplib::Response& response);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> queued_;
  std::uint64_t closes_ = 0;
  bool stopping_ = false;
};

}  // namespace varnello::cloud_sim
