#pragma once
// The tray icon and its menu (GTK + ayatana). Internal to the shell.
#include <functional>
#include <memory>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::shell {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
};

class Tray {
 public:
  static mt5_bridge_core::Result<std::unique_ptr<Tray>> create(TrayActions actions);
  ~Tray();
  // True once a tray host has taken the icon (registration is asynchronous), false again when it goes.
  bool connected() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnello::shell
