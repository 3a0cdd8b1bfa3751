// Quotes to the screen at 1,000 quotes/s over three symbols, at 1440×900: from the moment a quote
// is written (native clock, µs) to the frame of the page that shows it, against a bare WebKitGTK
// page of the same size that changes one text node per quote, in the same run. Then the program
// with the main window and 16 chart windows against the program with the main window alone.
//
// The painted time: the page runs a frame loop that reads, in each frame, the text the frame paints
// (see frame_probe) and stamps it with the end of that frame's rendering. WebKitGTK reports no
// presentation time to pages, and its page clock has a resolution of 1 ms. In the program, also
// the time each quote reached a handler of the page (see kArrivalProbe).
//
// Besides latency: the busy share of the web process's main thread (JavaScript, style, layout and
// painting of the page) and of the program's GTK thread, from /proc, and the PSS of the program
// with every process under it. Run by bench/tick_latency.sh under a display of its own.
//
// And the damage of a frame: without a GPU, WebKit paints each frame's changed band into a new
// shared-memory buffer that the UI process maps and copies, so its size is what a frame costs both
// sides in page faults and copying. Read with strace after the latency is measured (tracing slows
// the traced thread), for the page's main thread, beside the bare page's.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../process_tree.hpp"
#include "front_window.hpp"
#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"

using namespace varnello::e2e;
using namespace bench_proc;
namespace fs = std::filesystem;

namespace {

constexpr int kQuotesPerSecond = 1000;
constexpr auto kWarmUp = 3s;
constexpr auto kMeasure = 10s;
constexpr int kWidth = 1440, kHeight = 900;
constexpr double kBase = 2000.0, kStep = 0.01;  // the measured symbol's ask climbs one step a quote

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

std::string price_text(std::size_t seq) { return fmt::format("{:.2f}", kBase + kStep * static_cast<double>(seq)); }
std::size_t seq_of(double price) { return static_cast<std::size_t>(std::lround((price - kBase) / kStep)); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)];
}

// The measuring script: samples of [text, frame time, frame done time] in epoch ms. The text is
// read by a resize observation made in the frame's own callback: it is delivered after the page's
// frame callbacks and its layout, so it sees the text that this frame paints, whether a task or a
// frame callback wrote it. The done time is that of a message posted then: it runs once the
// frame's rendering is over. Each measurement starts it again, and it stops the one before: two
// would each record the frames, and the page would carry both.
std::string frame_probe(const std::string& css) {
  return "(() => {"
         "  const el = document.querySelector(" + json_string(css) + ");"
         "  if (window.__stopProbe) window.__stopProbe();"
         "  window.__paints = []; let last = el.textContent, began = 0, on = true;"
         "  const channel = new MessageChannel();"
         "  channel.port1.onmessage = (e) => {"
         "    if (e.data[0] === last) return;"
         "    last = e.data[0]; window.__paints.push([e.data[0], e.data[1], performance.timeOrigin + performance.now()]);"
         "  };"
         "  const seen = new ResizeObserver(() => { seen.unobserve(el); channel.port2.postMessage([el.textContent, began]); });"
         "  window.__stopProbe = () => { on = false; seen.disconnect(); channel.port1.close(); };"
         "  const frame = () => { if (!on) return; began = performance.timeOrigin + performance.now(); seen.observe(el); requestAnimationFrame(frame); };"
         "  requestAnimationFrame(frame);"
         "})();";
}

struct Paint {
  std::size_t seq;
  double frame_ms, done_ms;
};

// Calls `on_row` for each element of a script's array answer (bare, or under "value" as the
// driver gives it); none when the answer is not an array.
template <class F>
void each_row(const std::string& json, F&& on_row) {
  json::Parser parser;
  auto doc = parser.parse(json);
  if (!doc) return;
  simdjson::dom::array rows;
  simdjson::dom::element root = doc->raw();
  if (root.get_array().get(rows) != simdjson::SUCCESS && root["value"].get_array().get(rows) != simdjson::SUCCESS) return;
  for (auto row : rows) on_row(row);
}

std::vector<Paint> paints_of(const std::string& json) {
  std::vector<Paint> out;
  each_row(json, [&](simdjson::dom::element row) {
    std::string_view text = row.at(0).get_string().value_unsafe();
    std::string cleaned;
    for (char c : text)
      if ((c >= '0' && c <= '9') || c == '.') cleaned += c;
    if (cleaned.empty()) return;
    out.push_back({seq_of(std::stod(cleaned)), row.at(1).get_double().value_unsafe(), row.at(2).get_double().value_unsafe()});
  });
  return out;
}

struct Latency {
  std::vector<double> frame_ms, done_ms;  // per quote: write -> its frame began, -> its frame was drawn
};

// Every quote sent at `sent_us[seq]` is on screen from the first painted frame that shows it or a
// later quote of the same symbol.
Latency latencies(const std::vector<double>& sent_us, std::size_t first_seq, std::size_t last_seq,
                  const std::vector<Paint>& paints) {
  Latency out;
  std::size_t p = 0;
  for (std::size_t seq = first_seq; seq < last_seq && seq < sent_us.size(); ++seq) {
    while (p < paints.size() && paints[p].seq < seq) ++p;
    if (p == paints.size()) break;
    out.frame_ms.push_back(paints[p].frame_ms - sent_us[seq] / 1000.0);
    out.done_ms.push_back(paints[p].done_ms - sent_us[seq] / 1000.0);
  }
  return out;
}

// Where one process's PSS goes, by kind of mapping, largest first.
std::string pss_breakdown(int pid) {
  std::ifstream smaps(fmt::format("/proc/{}/smaps", pid));
  std::map<std::string, double> kib;
  std::string line, kind;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode, path;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f, path);
      path.erase(0, path.find_first_not_of(' '));
      if (path.empty()) kind = "anonymous (JavaScript heap, malloc arenas)";
      else if (path == "[heap]") kind = "[heap]";
      else if (path.starts_with("/memfd:") || path.starts_with("/dev/shm")) kind = "shared memory (frames, " + path.substr(0, path.find(' ')).substr(0, 24) + ")";
      else if (path.find(".so") != std::string::npos) kind = path.find("webkit") != std::string::npos || path.find("javascriptcore") != std::string::npos ? "WebKit and JavaScriptCore libraries" : "other libraries";
      else if (path.find("font") != std::string::npos) kind = "fonts";
      else if (path.starts_with("[")) kind = path;
      else kind = "other files";
      continue;
    }
    if (line.starts_with("Pss:")) kib[kind] += std::stod(line.substr(4));
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [k, v] : kib) sorted.emplace_back(v, k);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  for (const auto& [v, k] : sorted) {
    if (v < 1024) continue;
    out += fmt::format("{}{:.1f} MiB {}", out.empty() ? "" : ", ", v / 1024.0, k);
  }
  return out;
}

// ---- the damage of a frame ----

constexpr auto kDamageTrace = 3s;

struct Damage {
  std::vector<double> bytes;  // one per buffer WebKit made for a frame
  double seconds = 0;
};

// The sizes of the frame buffers the web process `pid` makes over `span`: each is a memfd named
// "WebKitSharedMemory", sized by one ftruncate. `pass` lets the caller's own loop run meanwhile
// (the bare page's quotes come through this program's GTK loop). None when strace is missing.
std::optional<Damage> trace_damage(int pid, std::chrono::seconds span,
                                   const std::function<void(std::chrono::milliseconds)>& pass) {
  char path[] = "/tmp/varnello-damage-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  const std::string pid_text = std::to_string(pid), secs = std::to_string(span.count());
  std::vector<std::string> args{"timeout", "-s", "INT", secs, "strace", "-qq", "-e", "trace=memfd_create,ftruncate",
                                "-o", path, "-p", pid_text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid child = 0;
  const auto began = std::chrono::steady_clock::now();
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &child, nullptr)) {
    unlink(path);
    return std::nullopt;
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) pass(20ms);
  Damage out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::ifstream trace(path);
  std::string line;
  std::vector<long> frame_fds;
  while (std::getline(trace, line)) {
    // memfd_create("WebKitSharedMemory", MFD_CLOEXEC) = 20  /  ftruncate(20, 564480) = 0
    if (line.starts_with("memfd_create(\"WebKitSharedMemory\"")) {
      const auto eq = line.rfind("= ");
      if (eq != std::string::npos) frame_fds.push_back(std::strtol(line.c_str() + eq + 2, nullptr, 10));
    } else if (line.starts_with("ftruncate(")) {
      char* end = nullptr;
      const long fd_of = std::strtol(line.c_str() + 10, &end, 10);
      const auto it = std::find(frame_fds.begin(), frame_fds.end(), fd_of);
      if (it == frame_fds.end() || end == nullptr || *end != ',') continue;
      frame_fds.erase(it);
      out.bytes.push_back(std::strtod(end + 1, nullptr));
    }
  }
  unlink(path);
  // timeout ends strace on time with 124; anything else with nothing read is strace failing.
  const bool on_time = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 124);
  if (!on_time && out.bytes.empty()) return std::nullopt;
  return out;
}

double damage_rows(const Damage& d, double p) { return percentile(d.bytes, p) / (4.0 * kWidth); }

void print_damage(const char* what, const std::optional<Damage>& d) {
  if (!d) {
    std::printf("  %s: frame buffers not traced (strace missing or refused)\n", what);
    return;
  }
  if (d->bytes.empty()) {
    std::printf("  %s: no frame buffers in %.1f s\n", what, d->seconds);
    return;
  }
  double total = 0;
  std::size_t tall = 0;  // bands of more than a third of the window: what repaints a whole screen
  for (double b : d->bytes) {
    total += b;
    if (b / (4.0 * kWidth) > kHeight / 3.0) ++tall;
  }
  std::printf("  %s: %zu frame buffers in %.1f s (%.0f/s), median %.0f KiB (%d x %.0f rows), p90 %.0f KiB (%.0f rows), "
              "%.1f MiB/s; %.1f/s taller than %d rows\n",
              what, d->bytes.size(), d->seconds, static_cast<double>(d->bytes.size()) / d->seconds,
              percentile(d->bytes, 0.5) / 1024, kWidth, damage_rows(*d, 0.5), percentile(d->bytes, 0.9) / 1024,
              damage_rows(*d, 0.9), total / d->seconds / (1024.0 * 1024.0), static_cast<double>(tall) / d->seconds,
              kHeight / 3);
}

void print_damage_ratio(const std::optional<Damage>& program, const std::optional<Damage>& bare) {
  if (!program || !bare || program->bytes.empty() || bare->bytes.empty()) return;
  auto rate = [](const Damage& d) {
    double total = 0;
    for (double b : d.bytes) total += b;
    return total / d.seconds;
  };
  std::printf("  frame buffer median against the bare page: %.0f vs %.0f KiB = %.2fx; bytes a second: %.2fx\n",
              percentile(program->bytes, 0.5) / 1024, percentile(bare->bytes, 0.5) / 1024,
              percentile(program->bytes, 0.5) / percentile(bare->bytes, 0.5), rate(*program) / rate(*bare));
}

// ---- the bare page ----

struct BareQuote {
  WebKitWebView* view;
  std::string script;
};

struct BareResult {
  Latency latency;
  double page_busy = 0;
  std::size_t frames = 0;
  std::optional<Damage> damage;
};

// A bare WebKitGTK window of the measured size: the ask's one text node, then `script`, drawn as the
// program's own renderer choice does; null when there is no display.
struct BareWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};
std::optional<BareWindow> open_bare_window(const std::string& ask, const char* script) {
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  // The program's own choice of renderer without a GPU render node (see the shell).
  if (!fs::exists("/dev/dri")) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  BareWindow out;
  out.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(out.window), kWidth, kHeight);
  out.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(out.window), GTK_WIDGET(out.view));
  gtk_widget_show_all(out.window);
  const std::string html =
      "<!doctype html><html><body style=\"margin:0;background:#0d1117;color:#e6edf3;font:600 15px sans-serif\">"
      "<p style=\"padding:40px\">Ask <span id=\"p\">" + ask + "</span></p>" + script + "</body></html>";
  webkit_web_view_load_html(out.view, html.c_str(), "about:blank");
  return out;
}

// A window of the same size with one text node, changed by one evaluate_javascript per quote
// from the GTK thread, the quotes made on a thread of their own at the same rate.
std::optional<BareResult> run_bare_page() {
  const auto bare = open_bare_window("---", "<script>const p = document.getElementById('p').firstChild;"
                                            "window.q = (t) => { p.nodeValue = t; };</script>");
  if (!bare) return std::nullopt;
  auto* const view = bare->view;
  GtkWidget* const window = bare->window;
  auto eval = [&](const std::string& script) -> std::string {
    std::optional<std::string> result;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* r, gpointer p) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), r, nullptr);
          char* text = value ? jsc_value_to_json(value, 0) : nullptr;
          *static_cast<std::optional<std::string>*>(p) = text ? text : "null";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &result);
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return *result;
  };
  auto spin = [](std::chrono::steady_clock::duration d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(100us);
  };
  while (eval("document.readyState === 'complete' && typeof window.q") != "\"function\"") spin(20ms);
  eval(frame_probe("#p"));

  std::vector<double> sent(static_cast<std::size_t>(kQuotesPerSecond) * 30, 0);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::thread quotes([&] {
    auto at = std::chrono::steady_clock::now();
    for (std::size_t seq = 0; !stop && seq < sent.size(); ++seq) {
      at += std::chrono::microseconds(1'000'000 / kQuotesPerSecond);
      std::this_thread::sleep_until(at);
      sent[seq] = now_us();
      next = seq + 1;
      auto* quote = new BareQuote{view, "q(\"" + price_text(seq) + "\")"};
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* q = static_cast<BareQuote*>(p);
            webkit_web_view_evaluate_javascript(q->view, q->script.data(), static_cast<gssize>(q->script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
          },
          quote, [](gpointer p) { delete static_cast<BareQuote*>(p); });
    }
  });
  spin(kWarmUp);
  eval("window.__paints = []; 0");
  const std::size_t first = next;
  const auto web = web_processes(getpid());
  const double busy_before = web.empty() ? 0 : thread_cpu_s(web.front().pid, web.front().pid);
  spin(kMeasure);
  const double busy_after = web.empty() ? 0 : thread_cpu_s(web.front().pid, web.front().pid);
  const std::size_t last = next;
  const std::string paints = eval("window.__paints.splice(0)");
  std::optional<Damage> damage;
  if (!web.empty()) damage = trace_damage(web.front().pid, kDamageTrace, [&](auto d) { spin(d); });
  stop = true;
  quotes.join();
  spin(200ms);
  gtk_widget_destroy(window);
  BareResult out;
  const auto painted = paints_of(paints);
  out.latency = latencies(sent, first, last, painted);
  out.frames = painted.size();
  out.page_busy = (busy_after - busy_before) / std::chrono::duration<double>(kMeasure).count();
  out.damage = std::move(damage);
  return out;
}

// ---- start-up ----

// Milliseconds on the boot clock at which process `pid` was exec'd (its start time in /proc, in
// clock ticks), and now.
double boot_ms_now() {
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double exec_boot_ms(int pid) {
  for (const auto& p : processes())
    if (p.pid == pid) return 1000.0 * static_cast<double>(p.start) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return NAN;
}

// The child run with --bare-start: a bare WebKitGTK window of the same size with the bare page,
// printing the ms from its own exec to the page's first painted frame (its paint timing entry).
int bare_start() {
  const auto bare = open_bare_window("2054.25", "");
  if (!bare) return 1;
  auto* const view = bare->view;
  const char* script =
      "(() => { const p = performance.getEntriesByType('paint')[0];"
      " return p ? (performance.now() - p.startTime) + ' ' + performance.now() : '-1'; })()";
  const double exec = exec_boot_ms(getpid());
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // "{ms since the first paint} {ms since navigation start}", or "-1" before the first paint.
    std::optional<std::string> ago;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* r, gpointer p) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), r, nullptr);
          gchar* text = value ? jsc_value_to_string(value) : nullptr;
          *static_cast<std::optional<std::string>*>(p) = text ? text : "-1";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &ago);
    while (!ago) g_main_context_iteration(nullptr, TRUE);
    char* rest = nullptr;
    const double since_paint = std::strtod(ago->c_str(), &rest);
    if (since_paint >= 0) {
      const double since_navigation = std::strtod(rest, nullptr);
      const double now = boot_ms_now();
      std::printf("%.1f %.1f\n", now - since_paint - exec, now - since_navigation - exec);
      return 0;
    }
    const auto until = std::chrono::steady_clock::now() + 5ms;
    while (std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(500us);
  }
  return 1;
}

// Runs this program again as the bare window; its exec to first painted frame, in ms (and to its
// page's navigation start, into `navigation`).
std::optional<double> run_bare_start(double* navigation = nullptr) {
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args{self, "--bare-start"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status,
                    nullptr))
    return std::nullopt;
  std::optional<double> ms;
  if (g_spawn_check_wait_status(status, nullptr) && out != nullptr && *out != '\0') {
    char* rest = nullptr;
    ms = std::strtod(out, &rest);
    if (navigation != nullptr) *navigation = std::strtod(rest, nullptr);
  }
  g_free(out);
  return ms;
}

// ---- memory beside the bare charting library ----

constexpr int kChartWindows = 4;  // the memory figure: the main window and this many chart windows
constexpr int kBars = 1500;       // what a window loads of its chart (the shared request table's ratesCount)

// VARNELLO_BENCH_BARS=50000: then every window's chart is also given that many bars (the most a
// chart holds after paging back), and the memory is measured again beside the bare library's.
int big_bars() {
  const char* v = std::getenv("VARNELLO_BENCH_BARS");
  const int n = v == nullptr ? 0 : std::atoi(v);
  return n > kBars ? n : 0;
}

// Each process under `root` (web processes by the order they started), its PSS and USS; the sums.
struct ProcMemory {
  std::string name;
  double pss = 0, uss = 0;
};
std::vector<ProcMemory> memory_of(int root, int skip_below = 0) {
  std::vector<ProcMemory> out;
  auto tree = tree_of(root);
  std::sort(tree.begin() + 1, tree.end(), [](const Proc& a, const Proc& b) { return a.start < b.start; });
  for (const auto& p : tree) {
    if (p.pid == skip_below) continue;
    out.push_back({p.comm, pss_mib(p.pid), uss_mib(p.pid)});
  }
  return out;
}

void print_memory(const char* what, const std::vector<ProcMemory>& procs) {
  double pss = 0, uss = 0, web_pss = 0, web_uss = 0;
  std::string each;
  for (const auto& p : procs) {
    pss += p.pss;
    uss += p.uss;
    if (p.name.starts_with("WebKitWebProces")) {
      web_pss += p.pss;
      web_uss += p.uss;
    }
    each += fmt::format("{}{} {:.0f}/{:.0f}", each.empty() ? "" : ", ", p.name, p.pss, p.uss);
  }
  std::printf("%s: PSS %.0f MiB, USS %.0f MiB; web processes PSS %.0f, USS %.0f MiB (per process PSS/USS MiB: %s)\n", what, pss,
              uss, web_pss, web_uss, each.c_str());
}

double web_pss(const std::vector<ProcMemory>& procs) {
  double total = 0;
  for (const auto& p : procs)
    if (p.name.starts_with("WebKitWebProces")) total += p.pss;
  return total;
}

// The bare library: as many pages as the program has windows, each a chart of the same size with
// the same number of bars, the library's standalone build alone in a WebKitGTK window. Measured
// in this process, before the program starts.
std::optional<std::vector<ProcMemory>> run_bare_library(int pages, int bars) {
  const std::string library = VARNELLO_UI_DIR "/node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js";
  if (!fs::exists(library)) return std::nullopt;
  const std::string html = fmt::format(
      "<!doctype html><html><body style=\"margin:0;background:#0d1117\"><div id=\"c\" style=\"width:1100px;height:700px\"></div>"
      "<script src=\"file://{}\"></script><script>"
      "const chart = LightweightCharts.createChart(document.getElementById('c'), {{width: 1100, height: 700}});"
      "const candles = chart.addSeries(LightweightCharts.CandlestickSeries);"
      "const bars = []; let p = 2000, t = 1767225600 - {} * 900;"
      "for (let i = 0; i < {}; i++, t += 900) {{ const o = p; p += Math.sin(i * 0.37) * 2;"
      "  bars.push({{time: t, open: o, high: Math.max(o, p) + 1, low: Math.min(o, p) - 1, close: p}}); }}"
      "candles.setData(bars);"
      "requestAnimationFrame(() => requestAnimationFrame(() => {{ window.done = true; }}));"
      "</script></body></html>",
      library, bars, bars);
  std::vector<GtkWidget*> windows;
  std::vector<WebKitWebView*> views;
  for (int i = 0; i < pages; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1164, 760);
    // A web process of its own per window, as the program's windows have.
    auto* context = webkit_web_context_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, html.c_str(), "file:///");
    windows.push_back(window);
    views.push_back(view);
  }
  auto done = [](WebKitWebView* view) {
    std::optional<bool> result;
    webkit_web_view_evaluate_javascript(
        view, "window.done === true", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* r, gpointer p) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), r, nullptr);
          *static_cast<std::optional<bool>*>(p) = value != nullptr && jsc_value_to_boolean(value);
          if (value) g_object_unref(value);
        },
        &result);
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return *result;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    ready = std::all_of(views.begin(), views.end(), done);
    const auto until = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  std::optional<std::vector<ProcMemory>> out;
  if (ready) out = memory_of(getpid(), getpid());
  for (GtkWidget* w : windows) gtk_widget_destroy(w);
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  return out;
}

// ---- the program ----

struct ProgramResult {
  Latency latency;
  std::vector<double> arrived_ms;  // per quote: write -> the page took it over
  double page_busy = 0, gtk_busy = 0, program_cpu = 0, web_cpu = 0, pss = 0;
  std::size_t windows = 0, frames = 0;
  std::string breakdown;
  std::optional<Damage> damage;
};

int program_pid() {
  const fs::path program = fs::canonical(VARNELLO_DESKTOP_PROGRAM);
  for (const auto& p : processes()) {
    std::error_code ec;
    if (fs::read_symlink(fmt::format("/proc/{}/exe", p.pid), ec) == program) return p.pid;
  }
  return 0;
}

// Streams TICK lines for three symbols at the rate, the first symbol's ask one step up each time.
class QuoteStream {
 public:
  explicit QuoteStream(ea_sim::EaSim& sim) : sim_(sim), sent_(static_cast<std::size_t>(kQuotesPerSecond) * 400, 0) {
    thread_ = std::thread([this] { run(); });
  }
  ~QuoteStream() {
    stop_ = true;
    thread_.join();
  }
  std::size_t next() const { return next_; }
  const std::vector<double>& sent() const { return sent_; }

 private:
  void run() {
    static constexpr std::array<const char*, 3> kSymbols{"XAUUSD", "EURUSD", "GBPUSD"};
    auto at = std::chrono::steady_clock::now();
    std::size_t seq = 0;
    for (std::uint64_t n = 0; !stop_ && seq < sent_.size(); ++n) {
      at += std::chrono::microseconds(1'000'000 / kQuotesPerSecond);
      std::this_thread::sleep_until(at);
      const auto ts = static_cast<std::int64_t>(now_us() / 1000);
      const std::size_t symbol = n % kSymbols.size();
      if (symbol == 0) {
        const double ask = kBase + kStep * static_cast<double>(seq);
        sent_[seq] = now_us();
        sim_.send_line(fmt::format(R"({{"type":"TICK","symbol":"XAUUSD","bid":{:.2f},"ask":{:.2f},"spread":20,"ts":{}}})",
                                   ask - 0.2, ask, ts));
        next_ = ++seq;
      } else {
        const double bid = (symbol == 1 ? 1.08 : 1.26) + 0.00001 * static_cast<double>(n % 997);
        sim_.send_line(fmt::format(R"({{"type":"TICK","symbol":"{}","bid":{:.5f},"ask":{:.5f},"spread":3,"ts":{}}})",
                                   kSymbols[symbol], bid, bid + 0.00003, ts));
      }
    }
  }

  ea_sim::EaSim& sim_;
  std::vector<double> sent_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> next_{0};
  std::thread thread_;
};

// In the program's page: every quote of the measured symbol with the time a handler of the page
// took it ([ask, ms]): the way to the page, the wait in the page's queue included, apart from the
// page's frames.
constexpr const char* kArrivalProbe =
    "if (!window.__arrivals) {"
    "  window.__arrivals = [];"
    "  window.varnelloShell.listen('mt5:event', (text) => {"
    "    const m = JSON.parse(text);"
    "    if (m.type === 'TICK' && m.symbol === 'XAUUSD') window.__arrivals.push([m.ask, performance.timeOrigin + performance.now()]);"
    "  });"
    "}"
    "return 0;";

// Write -> the page took it over, per quote that reached the page.
std::vector<double> arrival_latencies(const std::vector<double>& sent_us, std::size_t first_seq, std::size_t last_seq,
                                      const std::string& json) {
  std::vector<double> out;
  each_row(json, [&](simdjson::dom::element row) {
    const std::size_t seq = seq_of(row.at(0).get_double().value_unsafe());
    if (seq < first_seq || seq >= last_seq || seq >= sent_us.size()) return;
    out.push_back(row.at(1).get_double().value_unsafe() - sent_us[seq] / 1000.0);
  });
  return out;
}

ProgramResult measure_program(const Session& session, const QuoteStream& stream, int pid) {
  const std::string price = "[data-testid=ticket-buy] .side-price";
  session.run_sync(kArrivalProbe);
  session.run_sync(frame_probe(price));
  std::this_thread::sleep_for(kWarmUp);
  session.run_sync("window.__paints = []; window.__arrivals = []; return 0;");
  const auto web = web_processes(pid);
  const int page = web.empty() ? 0 : web.front().pid;
  const double page0 = thread_cpu_s(page, page), gtk0 = thread_cpu_s(pid, pid), prog0 = process_cpu_s(pid);
  double web0 = 0;
  for (const auto& w : web) web0 += process_cpu_s(w.pid);
  const std::size_t first = stream.next();
  std::this_thread::sleep_for(kMeasure);
  const std::size_t last = stream.next();
  const double page1 = thread_cpu_s(page, page), gtk1 = thread_cpu_s(pid, pid), prog1 = process_cpu_s(pid);
  double web1 = 0;
  for (const auto& w : web) web1 += process_cpu_s(w.pid);
  const auto paints = paints_of(session.run_sync("return window.__paints.splice(0);").body);
  const std::string arrivals = session.run_sync("return window.__arrivals.splice(0);").body;
  const double seconds = std::chrono::duration<double>(kMeasure).count();
  ProgramResult out;
  out.latency = latencies(stream.sent(), first, last, paints);
  out.arrived_ms = arrival_latencies(stream.sent(), first, last, arrivals);
  out.page_busy = (page1 - page0) / seconds;
  out.gtk_busy = (gtk1 - gtk0) / seconds;
  out.program_cpu = (prog1 - prog0) / seconds;
  out.web_cpu = (web1 - web0) / seconds;
  out.pss = tree_pss_mib(pid);
  out.windows = web.size();
  out.frames = paints.size();
  if (web.size() > 1) out.breakdown = pss_breakdown(web.back().pid);
  if (page != 0) out.damage = trace_damage(page, kDamageTrace, [](auto d) { std::this_thread::sleep_for(d); });
  return out;
}

// The page's main thread over the measured span, shared out over the frames that changed the text.
double frame_cost_ms(double busy, std::size_t frames) {
  return frames == 0 ? NAN : busy * std::chrono::duration<double, std::milli>(kMeasure).count() / static_cast<double>(frames);
}

void print_latency(const char* what, const Latency& l, std::size_t frames) {
  std::printf("%s: tick -> painted p50 %.2f ms, p99 %.2f ms, max %.2f ms (frame began: p50 %.2f, p99 %.2f; %zu quotes, %zu frames changed the text)\n",
              what, percentile(l.done_ms, 0.5), percentile(l.done_ms, 0.99), percentile(l.done_ms, 1.0),
              percentile(l.frame_ms, 0.5), percentile(l.frame_ms, 0.99), l.done_ms.size(), frames);
}

void print_arrival(const ProgramResult& r) {
  std::printf("  tick -> the page took it over p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu quotes)\n",
              percentile(r.arrived_ms, 0.5), percentile(r.arrived_ms, 0.99), percentile(r.arrived_ms, 1.0), r.arrived_ms.size());
}

void ratio(const char* what, double value, double baseline, double goal) {
  std::printf("  %s: %.2f vs %.2f = %.2fx (goal <= %.1fx)%s\n", what, value, baseline, value / baseline, goal,
              value / baseline <= goal ? "" : "  NOT MET");
}

void print_many(const char* what, const ProgramResult& many, const ProgramResult& one) {
  print_latency(what, many.latency, many.frames);
  print_arrival(many);
  ratio("p99 against the main window alone", percentile(many.latency.done_ms, 0.99), percentile(one.latency.done_ms, 0.99), 1.5);
  std::printf("  GTK thread %.0f%% of a core (goal <= 60%%), page's main thread %.0f%%, program %.0f%%, "
              "web processes %.0f%% (%zu), PSS %.0f MiB (goal <= 1229 MiB; one window %.0f MiB, %.0f MiB per further window)\n",
              many.gtk_busy * 100, many.page_busy * 100, many.program_cpu * 100, many.web_cpu * 100, many.windows, many.pss,
              one.pss, (many.pss - one.pss) / 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare-start") return bare_start();
  const bool bare_only = std::getenv("VARNELLO_BENCH_BARE_ONLY") != nullptr;
  // The bare page first, alone on the display.
  const auto bare = run_bare_page();
  if (!bare || bare->latency.done_ms.empty()) {
    std::fprintf(stderr, "the bare page painted nothing\n");
    return 1;
  }
  print_latency("bare WebKitGTK page, one text node per quote", bare->latency, bare->frames);
  std::printf("  bare page's web process main thread busy: %.0f%%, %.2f ms a frame that changed the text\n",
              bare->page_busy * 100, frame_cost_ms(bare->page_busy, bare->frames));
  print_damage("bare page's damage", bare->damage);
  const auto bare_library = run_bare_library(1 + kChartWindows, kBars);
  if (bare_library)
    print_memory(fmt::format("bare charting library, {} pages of {} bars", 1 + kChartWindows, kBars).c_str(), *bare_library);
  else
    std::printf("bare charting library: not measured (its build is missing or its pages did not draw)\n");
  const int big = big_bars();
  std::optional<std::vector<ProcMemory>> bare_big;
  if (big > 0) {
    bare_big = run_bare_library(1 + kChartWindows, big);
    if (bare_big) print_memory(fmt::format("bare charting library, {} pages of {} bars", 1 + kChartWindows, big).c_str(), *bare_big);
  }
  if (bare_only) return 0;

  const std::uint16_t port = free_port();
  setenv("VARNELLO_TEST_BRIDGE_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  setenv("SPDLOG_LEVEL", "warn", 1);
  // The bare window's start-up, three times before anything else starts: the median.
  std::optional<double> bare_start_ms, bare_navigation_ms;
  {
    std::vector<double> starts, navigations;
    for (int i = 0; i < 3; ++i) {
      double navigation = 0;
      if (const auto ms = run_bare_start(&navigation)) {
        starts.push_back(*ms);
        navigations.push_back(navigation);
      }
    }
    if (!starts.empty()) {
      bare_start_ms = percentile(starts, 0.5);
      bare_navigation_ms = percentile(navigations, 0.5);
    }
  }
  Driver driver("/dev/null");
  if (!driver.started() || !driver.wait_ready()) {
    std::fprintf(stderr, "WebKitWebDriver did not start\n");
    return 1;
  }
  // The simulated Expert Advisor streams from before the program starts and connects as soon as
  // the program listens: the cold start runs to the first quote on screen.
  ea_sim::EaSimConfig config;
  config.port = port;
  config.symbols = {"XAUUSD", "EURUSD", "GBPUSD"};
  config.quote_rate = 0;  // the quotes are this program's own
  config.server_offset_secs = 0;
  config.reconnect_delay = 20ms;
  ea_sim::EaSim sim(config);
  sim.start();
  QuoteStream stream(sim);
  Session session(driver, VARNELLO_DESKTOP_PROGRAM);
  const int pid = session.ok() ? program_pid() : 0;
  const double exec_ms = exec_boot_ms(pid);
  // The first quote in the ticket as the driver's polling sees it (written; a poll's time late at most).
  std::optional<double> seen_ms;
  if (session.ok() && eventually([&] { return session.text("[data-testid=ticket-buy]").find("---") == std::string::npos; }, 30s))
    seen_ms = boot_ms_now() - exec_ms;
  if (!session.ok() || !seen_ms || !session.set_window_size(kWidth, kHeight)) {
    std::fprintf(stderr, "the program did not start or no quote reached the ticket: %s\n", session.error().c_str());
    return 1;
  }
  // The page's own mark of the frame that painted its first quote, on its clock (epoch ms): set
  // once that frame is over, so a little after the text was seen.
  std::string mark;
  eventually(
      [&] {
        mark = value_of(session.run_sync("const m = performance.getEntriesByName('varnello:first-quote-painted')[0];"
                                         "return m ? String(performance.timeOrigin + m.startTime) : '';")
                            .body);
        return !mark.empty();
      },
      3s);
  std::optional<double> painted_ms;
  if (!mark.empty()) painted_ms = boot_ms_now() - (now_us() / 1000.0 - std::stod(mark)) - exec_ms;
  std::printf("cold start, exec -> the first quote in the ticket: seen by the driver's poll %.0f ms, painted %s\n", *seen_ms,
              painted_ms ? fmt::format("{:.0f} ms (the page's mark)", *painted_ms).c_str() : "(no mark in this interface)");
  // Where the start-up's time goes: the page's navigation steps and its own marks, as ms after exec.
  if (!mark.empty()) {
    const std::string steps = value_of(
        session
            .run_sync("const n = performance.getEntriesByType('navigation')[0] || {};"
                      "const at = [['page navigation start', 0], ['document fetched', n.responseEnd],"
                      " ['document parsed', n.domInteractive]];"
                      "for (const [what, name] of [['entry script evaluated', 'varnello:entry-evaluated'],"
                      " ['window part fetched', 'varnello:window-part-fetched'], ['first render asked', 'varnello:first-render-asked'],"
                      " ['first render committed', 'varnello:first-render-committed'],"
                      " ['first quote received', 'varnello:first-quote-received'], ['first quote painted', 'varnello:first-quote-painted']]) {"
                      "  const m = performance.getEntriesByName(name)[0]; if (m) at.push([what, m.startTime]); }"
                      "return at.filter(([, t]) => typeof t === 'number').sort((a, b) => a[1] - b[1]).map(([w, t]) => w + '=' + String(performance.timeOrigin + t)).join(';');")
            .body);
    const double now_boot = boot_ms_now(), now_epoch = now_us() / 1000.0;
    std::string line;
    for (std::size_t at = 0; at < steps.size();) {
      const std::size_t end = std::min(steps.find(';', at), steps.size());
      const std::string step = steps.substr(at, end - at);
      at = end + 1;
      const std::size_t eq = step.find('=');
      if (eq == std::string::npos) continue;
      const double ms = now_boot - (now_epoch - std::atof(step.c_str() + eq + 1)) - exec_ms;
      line += fmt::format("{}{} {:.0f}", line.empty() ? "" : ", ", step.substr(0, eq), ms);
    }
    std::printf("  where it goes, ms after exec: %s\n", line.c_str());
    if (bare_navigation_ms)
      std::printf("  the bare window, ms after exec: page navigation start %.0f, first painted frame %.0f\n", *bare_navigation_ms,
                  *bare_start_ms);
  }
  if (bare_start_ms)
    ratio(painted_ms ? "painted quote against a bare WebKitGTK window's exec -> first painted frame"
                     : "seen quote against a bare WebKitGTK window's exec -> first painted frame",
          painted_ms.value_or(*seen_ms), *bare_start_ms, 1.5);
  else
    std::printf("  the bare window's start-up was not measured\n");

  // For finding where a frame's time goes: a script run in the main page first (its answer
  // printed), the page's picture saved once the quotes stream.
  if (const char* probe = std::getenv("VARNELLO_BENCH_PROBE")) {
    std::ifstream f(probe);
    std::string script((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::this_thread::sleep_for(3s);
    std::printf("%s\n", session.run_async(script).body.c_str());
    if (std::getenv("VARNELLO_BENCH_PROBE_ONLY") != nullptr) return 0;
  }
  const ProgramResult one = measure_program(session, stream, pid);
  if (const char* shot = std::getenv("VARNELLO_BENCH_SHOT")) {
    if (const auto failed = session.screenshot(shot)) std::fprintf(stderr, "no screenshot: %s\n", failed->c_str());
  }
  print_latency("program, main window", one.latency, one.frames);
  print_arrival(one);
  ratio("p50 against the bare page", percentile(one.latency.done_ms, 0.5), percentile(bare->latency.done_ms, 0.5), 1.5);
  ratio("p99 against the bare page", percentile(one.latency.done_ms, 0.99), percentile(bare->latency.done_ms, 0.99), 1.5);
  std::printf("  page's main thread busy %.0f%% (goal <= 25%%; bare page %.0f%%), GTK thread %.0f%%, program %.0f%%, "
              "web processes %.0f%%, PSS %.0f MiB\n",
              one.page_busy * 100, bare->page_busy * 100, one.gtk_busy * 100, one.program_cpu * 100, one.web_cpu * 100, one.pss);
  ratio("page's main thread ms a frame that changed the price, against the bare page's", frame_cost_ms(one.page_busy, one.frames),
        frame_cost_ms(bare->page_busy, bare->frames), 1.5);
  print_damage("main window's damage", one.damage);
  print_damage_ratio(one.damage, bare->damage);
  if (std::getenv("VARNELLO_BENCH_MAIN_ONLY") != nullptr) return 0;

  // Chart windows over the three symbols: first kChartWindows for the memory figure, then up to
  // sixteen, the most the program opens.
  auto open_charts = [&](int from, int to) {
    const Http opened = session.run_async(fmt::format(
        "const done = arguments[0]; const symbols = ['XAUUSD', 'EURUSD', 'GBPUSD'];"
        "(async () => {{ for (let i = {}; i < {}; i++)"
        "  await window.varnelloShell.invoke('open_chart_window', {{symbol: symbols[i % 3], timeframe: 'M15'}}); }})()"
        ".then(() => done('ok'), (e) => done(e.message));",
        from, to));
    if (value_of(opened.body) != "ok" ||
        !eventually([&] { return web_processes(pid).size() >= static_cast<std::size_t>(to + 1); }, 60s)) {
      std::fprintf(stderr, "the chart windows did not open: %s\n", opened.body.c_str());
      return false;
    }
    return true;
  };
  const double native_alone = pss_mib(pid);
  if (!open_charts(0, kChartWindows)) return 1;
  std::this_thread::sleep_for(8s);  // their pages load, subscribe and draw
  const auto program_memory = memory_of(pid);
  print_memory(fmt::format("program, main window and {} chart windows of {} bars, streaming", kChartWindows, kBars).c_str(),
               program_memory);
  if (bare_library)
    ratio("web processes' PSS against the bare library's pages", web_pss(program_memory), web_pss(*bare_library), 1.2);
  std::printf("  native process PSS: main window alone %.0f MiB, with the chart windows %.0f MiB\n", native_alone,
              program_memory.front().pss);
  if (big > 0) {
    // The main window asks for the bigger history of each symbol; every window showing it takes
    // the answer (each window is given every bridge event), as after paging back that far.
    const Http asked = session.run_async(fmt::format(
        "const done = arguments[0];"
        "(async () => {{ for (const symbol of ['XAUUSD', 'EURUSD', 'GBPUSD'])"
        "  await window.varnelloShell.invoke('send_bridge_command', {{command: {{type: 'GET_RATES',"
        "    requestId: 'rates-bench-' + symbol, symbol, timeframe: 'M15', count: {}}}}}); }})()"
        ".then(() => done('ok'), (e) => done(e.message));",
        big));
    if (value_of(asked.body) != "ok") {
      std::fprintf(stderr, "the bigger history was not asked for: %s\n", asked.body.c_str());
      return 1;
    }
    std::this_thread::sleep_for(15s);  // the answers reach every window, which draw them
    const auto big_memory = memory_of(pid);
    print_memory(fmt::format("program, main window and {} chart windows of {} bars, streaming", kChartWindows, big).c_str(),
                 big_memory);
    if (bare_big) ratio("web processes' PSS against the bare library's pages", web_pss(big_memory), web_pss(*bare_big), 1.2);
    std::printf("  native process PSS %.0f MiB: %.0f MiB more than with %d bars, %.0f MiB more than the main window alone\n",
                big_memory.front().pss, big_memory.front().pss - program_memory.front().pss, kBars,
                big_memory.front().pss - native_alone);
    const auto web = web_processes(pid);
    if (web.size() > 1) std::printf("  the last chart window's web process: %s\n", pss_breakdown(web.back().pid).c_str());
    // What stays once the pages' collectors have had time: the garbage of taking the history in is not held.
    std::this_thread::sleep_for(30s);
    print_memory("  30 s later", memory_of(pid));
    if (web.size() > 1) std::printf("  the last chart window's web process: %s\n", pss_breakdown(web.back().pid).c_str());
  }
  if (std::getenv("VARNELLO_BENCH_NO_SIXTEEN") != nullptr) return 0;
  if (!open_charts(kChartWindows, 16)) return 1;
  std::this_thread::sleep_for(5s);  // their pages load, subscribe and draw
  // The last chart window opened has the keyboard: the trader works in it while the main window
  // and the other charts follow the stream.
  const ProgramResult in_chart = measure_program(session, stream, pid);
  print_many("program, main window + 16 chart windows, the last chart window in front", in_chart, one);
  // Back to the main window, as when the trader clicks it.
  if (!activate_window("Varnello MT5 Terminal") ||
      !eventually([&] { return value_of(session.run_sync("return String(document.hasFocus())").body) == "true"; }, 10s)) {
    std::fprintf(stderr, "the main window did not take the focus\n");
    return 1;
  }
  const ProgramResult many = measure_program(session, stream, pid);
  print_many("program, main window + 16 chart windows, the main window in front", many, one);
  std::printf("  one chart window's web process: %s\n", many.breakdown.c_str());
  return 0;
}
