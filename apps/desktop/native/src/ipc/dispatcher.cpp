/*
 * Turns one page call into a running command: dispatch_ipc_command finds the table row by name,
 * wraps the call's JSON body in Args and lets the row's function read its arguments and answer. An
 * argument that cannot be read is answered at once, before the command starts. A row answers on
 * the calling thread or moves the responder into work for the io thread, the pool or the window
 * thread, where an `answer` overload turns the result into JSON, bytes or an error. Jobs that
 * capture the CommandContext hold it by reference, so it must outlive them.
 */
#include "ipc/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <concepts>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "commands/risk_rules.hpp"
#include "commands/mt5_setup.hpp"
#include "commands/trading.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "services/journal_shots.hpp"
#include "services/snapshots.hpp"
#include "services/zone_data.hpp"
#include "shared_constants.hpp"

namespace varnello::desktop::ipc {

namespace json = mt5_bridge_core::json;
namespace protocol = mt5_bridge_core::protocol;
namespace cloud_sync = mt5_bridge_core::cloud_sync;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

// The common wrapper of the errors Args returns, so the page sees the key and the command in front
// of each fault.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view fault) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, fault);
}
// Goes inside invalid_args as its fault, so the names appear twice: open_chart_window without a
// symbol gives "invalid args `symbol` for command `open_chart_window`: command open_chart_window
// missing required key symbol".
std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

namespace {

// The named arguments of one call, read one by one in the table's order.
class Args {
 public:
  // Does not report a bad body itself: it keeps the fault, and the first lookup of a key returns
  // it under that key's name. A command that reads no argument therefore runs whatever its body
  // holds.
  Args(std::string_view command, const Invoke& invoke, std::size_t limit) : command_(command) {
    if (invoke.raw) {
      fault_ = "expected a JSON object of arguments, got raw bytes";
      return;
    }
    // Checked before parsing, so an oversized body costs no parse. A body of exactly `limit` bytes
    // still passes.
    if (invoke.body.size() > limit) {
      fault_ = fmt::format("the arguments are {} bytes, more than the {} allowed", invoke.body.size(), limit);
      return;
    }
    auto parsed = parser_.parse(invoke.body);
    if (!parsed) {
      fault_ = parsed.error().message;
    } else if (!parsed->is_object()) {
      // Valid JSON that is not an object, such as `[1]` or `null`, has no named arguments and ends
      // up here.
      fault_ = json::invalid_type(*parsed, "a map").message;
    } else {
      // The one path that sets object_; on the others it stays empty and fault_ holds the reason.
      object_ = *parsed;
    }
  }

  template <class T>
  Result<T> required(std::string_view key) {
    // Two different failures: an error from lookup means the body or the key could not be used and
    // is passed on as it is, while an empty value means the key is absent.
    MT5_TRY_ASSIGN(auto value, lookup(key));
    if (!value) return mt5_bridge_core::fail(invalid_args(key, command_, missing_key(command_, key)));
    // A null value counts as present here and goes to the reader of T, unlike in `optional`, where
    // null means none.
    return read<T>(key, *value);
  }

  // The "email" argument, with its own limit.
  Result<std::string> email() {
    // The general text limit is applied inside `required` first and the email limit after it, so
    // the smaller of the two decides.
    MT5_TRY_ASSIGN(std::string text, required<std::string>("email"));
    MT5_TRY(within(kEmail, text.size(), kEmailArgLimit));
    return text;
  }

  // A password or a code. A value of the wrong type is named by its kind alone, so the text of
  // a secret never reaches an error (and from there a log line).
  Result<mt5_bridge_core::cloud_sync::SecretText> secret(std::string_view key) {
    // Does the lookup itself instead of calling `required`, because `read` copies the JSON
    // reader's own message into the error, and that message is not under this class's control.
    MT5_TRY_ASSIGN(auto value, lookup(key));
    if (!value) return mt5_bridge_core::fail(invalid_args(key, command_, missing_key(command_, key)));
    std::string text;
    // The reader's error is dropped and replaced by the kind: a password sent as the number 1234
    // is reported as "invalid type: integer, expected a string", without its digits.
    if (!json::read_value(*value, text))
      return mt5_bridge_core::fail(
          invalid_args(key, command_, fmt::format("invalid type: {}, expected a string", kind_of(*value))));
    MT5_TRY(within(key, text.size(), kSecretArgLimit));
    // The text is moved into the SecretText, so callers receive it in that type and not as a plain
    // string.
    return mt5_bridge_core::cloud_sync::SecretText(std::move(text));
  }

  // Absent and null read alike as none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) {
    MT5_TRY_ASSIGN(auto value, lookup(key));
    // Tested before `read`, since a null handed to the reader of T would be judged as a value of T
    // and not as "not given".
    if (!value || value->is_null()) return std::optional<T>{};
    MT5_TRY_ASSIGN(T read_value, read<T>(key, *value));
    // A value that is present but of the wrong type is still an error; it does not turn into none.
    return std::optional<T>(std::move(read_value));
  }

 private:
  // A key given twice is refused, as every other reader of the JSON kit refuses it.
  Result<std::optional<json::Value>> lookup(std::string_view key) {
    // Each way of reading an argument passes through here, so a body that was raw, too large,
    // unparsable or not an object fails on the first key a command asks for.
    if (!object_) return mt5_bridge_core::fail(invalid_args(key, command_, fault_));
    // Gives three outcomes: an error, an empty optional for an absent key, or the value. The
    // callers decide what absence means.
    auto found = json::find_field(*object_, key, "a map");
    if (!found) return mt5_bridge_core::fail(invalid_args(key, command_, found.error().message));
    return *found;
  }

  // Converts one value into an owned T. Rows move the result into work that runs after Args and
  // its parser are gone, so a T that only points into the parsed document would not do here.
  template <class T>
  Result<T> read(std::string_view key, json::Value value) {
    // T has to be default constructible, as the reader fills an existing object.
    T out{};
    Status status;
    // Bridge commands have a reader in the protocol library that returns the command; the other
    // types are filled in place by the JSON kit. Both paths leave their error in `status`, so the
    // wrapping below is shared.
    if constexpr (std::same_as<T, protocol::FrontendToBridgeCommand>) {
      auto command = protocol::read_command(value);
      if (command) out = std::move(*command);
      else status = std::unexpected(command.error());
    } else {
      status = json::read_value(value, out);
    }
    if (!status) return mt5_bridge_core::fail(invalid_args(key, command_, status.error().message));
    // Applies to a plain string, also when it came through `optional`. For other types, such as a
    // list of strings or RawJson, this class sets no limit beyond the row's limit on the whole
    // body.
    if constexpr (std::same_as<T, std::string>) MT5_TRY(within(key, out.size(), kTextArgLimit));
    return out;
  }

  // The size alone goes into the error: the text may be a secret, and is the caller's to log.
  Status within(std::string_view key, std::size_t size, std::size_t limit) const {
    // The limit is inclusive: with a limit of 10, a text of 10 bytes passes and one of 11 fails.
    // Bytes are counted, not characters, so "é" in UTF-8 counts as two.
    if (size <= limit) return {};
    return mt5_bridge_core::fail(
        invalid_args(key, command_, fmt::format("a text of {} bytes, longer than the {} allowed", size, limit)));
  }

  static constexpr std::string_view kEmail = "email";

  // Names a value's type without touching its content, which is what lets `secret` put the result
  // in an error.
  static std::string_view kind_of(json::Value value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
      case element_type::NULL_VALUE: return "null";
      case element_type::BOOL: return "boolean";
      case element_type::INT64:
      // Signed and unsigned are only storage forms of the parser, so both are given one name.
      case element_type::UINT64: return "integer";
      case element_type::DOUBLE: return "floating point";
      case element_type::STRING: return "string";
      case element_type::ARRAY: return "sequence";
      case element_type::OBJECT: return "map";
    }
    // Reached for a type the switch does not list, so the function returns a text in that case
    // too.
    return "value";
  }

  // A view, not a copy: dispatch_ipc_command passes the row's name, which lives as long as the
  // program.
  std::string_view command_;
  // Owns the memory that object_ and the values found in it point into. It must live as long as
  // they are used and must not parse a second text meanwhile.
  json::Parser parser_;
  // Empty exactly when the constructor stopped on a fault; lookup relies on this to choose between
  // searching and reporting.
  std::optional<json::Value> object_;
  std::string fault_;
};

// A command without a result resolves with JSON null on success, so the page's promise settles
// although there is nothing to return.
void answer(Responder& r, const Status& status) {
  if (status) r.json("null");
  else r.error(status.error().message);
}

// Matches a Result alone. A command that returns a plain value has to be wrapped by its row, as in
// `Result<RiskRulesView>(...)`, because T cannot be deduced from the bare value.
template <class T>
void answer(Responder& r, const Result<T>& result) {
  if (result) r.json(json::to_json(*result));
  else r.error(result.error().message);
}

// Raw bytes resolve the call with binary data.
void answer(Responder& r, Result<std::vector<std::uint8_t>> result) {
  // Being no template, this overload wins over the one above for a byte vector, which would
  // otherwise be sent as JSON. It takes the result by value so the buffer can be moved on instead
  // of copied.
  if (result) r.bytes(std::move(*result));
  else r.error(result.error().message);
}

// Reads the argument or answers with the argument error; the command then does not run.
#define ARG(var, expr)                     \
  auto var##_read = (expr);                \
  if (!var##_read) {                       \
    responder.error(var##_read.error().message); \
    return;                                \
  }                                        \
  auto var = std::move(*var##_read)

// Gives none for a call that came with JSON, leaving it to the command to refuse it. The bytes are
// a view into invoke.body, so the Invoke must stay alive and unmoved while they are used.
RawBody raw_body(const Invoke& invoke) {
  if (!invoke.raw) return std::nullopt;
  return Bytes(reinterpret_cast<const std::uint8_t*>(invoke.body.data()), invoke.body.size());
}

using Handler = void (*)(const CommandContext&, Invoke&, Args&, Responder&);

// Moves the call onto another thread; the shared responder answers from there.
std::shared_ptr<Responder> take(Responder& responder) { return std::make_shared<Responder>(std::move(responder)); }

// A job that throws is answered with what it threw: escaping the pool's thread it would end the
// program, and the call would wait for ever.
template <class Fn>
void on_pool(const CommandContext& ctx, Responder& responder, Fn fn) {
  // Once `take` has run, the caller's responder is moved from and the job holds the call. A job
  // destroyed before it runs drops the last pointer to the responder, and that rejects the call.
  asio::post(*ctx.pool, [r = take(responder), fn = std::move(fn)]() mutable {
    try {
      fn(*r);
    } catch (...) {
      r->error(mt5_bridge_core::exception_text(std::current_exception()));
    }
  });
}

// Runs a cloud operation on the io thread and answers with its result there.
template <class T>
void answer_on_io(const CommandContext& ctx, Responder& responder, asio::awaitable<T> work) {
  // co_spawn starts the coroutine on the io context and calls the handler once, when it has
  // finished or thrown. The coroutine carries its own state, so nothing here waits for it.
  asio::co_spawn(*ctx.io, std::move(work), [r = take(responder)](std::exception_ptr failure, T result) {
    // On an exception Asio passes a default-made T beside the pointer, so `result` means nothing
    // in this branch and must not be answered.
    if (failure) {
      r->error(mt5_bridge_core::exception_text(failure));
      return;
    }
    // The type of T picks the overload; moving the result lets a byte result reach the page
    // without a copy of its buffer.
    answer(*r, std::move(result));
  });
}

// One entry of the table. The run functions capture nothing, so they convert to plain function
// pointers and the table can be a compile-time constant. A row that takes larger arguments gives
// its limit as a third value.
struct Row {
  std::string_view name;
  Handler run;
  // The most bytes of the call's JSON arguments.
  std::size_t arguments_limit = kArgumentsLimit;
};

// The command table, one row per command of the shared table (`ipc_commands`). A body answers at
// once, or hands the responder to the io thread, the pool or the window thread and answers there.
constexpr std::array kTable{
    Row{ipc_commands::send_bridge_command,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          // ARG returns from the row's function on a failure, so the order of the ARG lines
          // decides which error a call with several bad arguments gets. They must come before the
          // responder is handed on, since they answer through it.
          ARG(command, args.required<protocol::FrontendToBridgeCommand>("command"));
          // The engine is called on the io thread, so the command is moved into the job: `args`
          // ends when the dispatcher returns, which may be before the job runs.
          asio::post(*ctx.io, [&ctx, r = take(responder), command = std::move(command)] {
            answer(*r, dispatch_command(ctx.state->engine, command, *ctx.clock));
          });
        }},
    Row{ipc_commands::open_panel_window,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(panel, args.required<std::string>("panel"));
          // The window set is touched in a job posted to the window thread, not on the thread that
          // delivered the call.
          ctx.post_ui([&ctx, r = take(responder), panel = std::move(panel)] {
            answer(*r, open_panel_window(*ctx.windows, panel));
          });
        }},
    Row{ipc_commands::open_chart_window,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(symbol, args.required<std::string>("symbol"));
          ARG(timeframe, args.required<std::string>("timeframe"));
          ctx.post_ui([&ctx, r = take(responder), symbol = std::move(symbol), timeframe = std::move(timeframe)] {
            answer(*r, open_chart_window(*ctx.windows, symbol, timeframe));
          });
        }},
    Row{ipc_commands::notify_os,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(title, args.required<std::string>("title"));
          ARG(body, args.required<std::string>("body"));
          // Answered before the dispatcher returns, on whatever thread called it; the arguments
          // need not be moved anywhere.
          answer(responder, notify_os(*ctx.services.notifier, title, body));
        }},
    Row{ipc_commands::ai_key_get,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(provider, args.required<std::string>("provider"));
          answer(responder, ai_key_get(ctx.services.secrets, provider));
        }},
    Row{ipc_commands::ai_key_set,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(provider, args.required<std::string>("provider"));
          ARG(key, args.required<std::string>("key"));
          answer(responder, ai_key_set(ctx.services.secrets, provider, key));
        }},
    Row{ipc_commands::ai_key_delete,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(provider, args.required<std::string>("provider"));
          answer(responder, ai_key_delete(ctx.services.secrets, provider));
        }},
    Row{ipc_commands::open_telegram_link,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(url, args.required<std::string>("url"));
          answer(responder, open_telegram_link(*ctx.services.spawner, url));
        }},
    Row{ipc_commands::open_in_browser,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(url, args.required<std::string>("url"));
          answer(responder, open_web_address(*ctx.services.spawner, url));
        }},
    Row{ipc_commands::save_snapshot,
        [](const CommandContext& ctx, Invoke& invoke, Args&, Responder& responder) {
          // `args` goes unused because a raw call gives it nothing but a fault. The bytes stay in
          // `invoke` and the other arguments are in its headers; the view is valid as the save
          // ends before this function returns.
          answer(responder, save_snapshot(*ctx.services.folders, raw_body(invoke), invoke.headers));
        }},
    Row{ipc_commands::open_snapshot_folder,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer(responder, open_snapshot_folder(*ctx.services.folders, *ctx.services.spawner));
        }},
    Row{ipc_commands::open_journal_folder,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer(responder, open_journal_folder(*ctx.services.folders, *ctx.services.spawner));
        }},
    Row{ipc_commands::journal_shot_save,
        [](const CommandContext& ctx, Invoke& invoke, Args&, Responder& responder) {
          // The whole Invoke moves into the job and raw_body is called inside it. A view taken
          // before the move could point into the old string, as short strings keep their bytes
          // inside the object.
          on_pool(ctx, responder, [&ctx, invoke = std::move(invoke)](Responder& r) {
            answer(r, journal_shots::journal_shot_save(*ctx.services.folders, raw_body(invoke), invoke.headers));
          });
        }},
    Row{ipc_commands::journal_shot_list,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(scope, args.required<std::string>("scope"));
          // A missing owner and a null one both arrive as none; the listing function decides what
          // that means.
          ARG(owner, args.optional<std::string>("owner"));
          on_pool(ctx, responder, [&ctx, scope = std::move(scope), owner = std::move(owner)](Responder& r) {
            answer(r, journal_shots::journal_shot_list(*ctx.services.folders, scope, owner));
          });
        }},
    Row{ipc_commands::journal_shot_read,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          on_pool(ctx, responder, [&ctx, id = std::move(id)](Responder& r) {
            answer(r, journal_shots::journal_shot_read(*ctx.services.folders, id));
          });
        }},
    Row{ipc_commands::journal_shot_delete,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          on_pool(ctx, responder, [&ctx, id = std::move(id)](Responder& r) {
            answer(r, journal_shots::journal_shot_delete(*ctx.services.folders, id));
          });
        }},
    // Reads and the reset wait for the Risk Guard's lock, never the window thread: the pool runs
    // them. A save runs on the io thread, its web request on the pool.
    Row{ipc_commands::get_risk_rules,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          on_pool(ctx, responder, [&ctx](Responder& r) { answer(r, Result<RiskRulesView>(ctx.state->cloud.rules_view())); });
        }},
    Row{ipc_commands::update_risk_rules,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(account, args.optional<std::int64_t>("account"));
          ARG(rules, args.required<RiskRules>("rules"));
          // This function takes the io context and a callback instead of returning an awaitable,
          // so answer_on_io does not fit. The callback owns the responder, and letting go of it
          // uncalled rejects the call.
          update_risk_rules(*ctx.io, ctx.state->cloud, account, rules,
                            [r = take(responder)](Result<RiskRulesView> view) { answer(*r, view); });
        }},
    Row{ipc_commands::get_discipline_rules,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          on_pool(ctx, responder, [&ctx](Responder& r) {
            answer(r, Result<DisciplineRulesView>(get_discipline_rules(ctx.state->engine)));
          });
        }},
    Row{ipc_commands::update_discipline_rules,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(account, args.optional<std::int64_t>("account"));
          ARG(rules, args.required<DisciplineRules>("rules"));
          update_discipline_rules(*ctx.io, ctx.state->cloud, account, rules,
                                  [r = take(responder)](Result<DisciplineRulesView> view) { answer(*r, view); });
        }},
    Row{ipc_commands::reset_max_drawdown_lock,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          on_pool(ctx, responder, [&ctx](Responder& r) { answer(r, reset_max_drawdown_lock(ctx.state->engine)); });
        }},
    // The cloud account: the status is a copy; everything else runs on the io thread, its web
    // requests and the store on the pool.
    Row{ipc_commands::cloud_status,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          // Answered at once, with no trip through the pool or the io thread.
          answer(responder, Result<cloud_sync::CloudStatus>(ctx.state->cloud.status()));
        }},
    Row{ipc_commands::cloud_login,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          // The keys are the interface's camelCase names, while the variables use this code's
          // style. The key in quotes is what the page must send and what an error shows.
          ARG(api_url, args.required<std::string>("apiUrl"));
          ARG(email, args.email());
          // Read through `secret` and not `required<std::string>`, so that a wrong type or length
          // is reported without the text.
          ARG(password, args.secret("password"));
          answer_on_io(ctx, responder, ctx.state->cloud.login(std::move(api_url), std::move(email), std::move(password)));
        }},
    Row{ipc_commands::cloud_register,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(api_url, args.required<std::string>("apiUrl"));
          ARG(email, args.email());
          ARG(password, args.secret("password"));
          // Taken as RawJson, so no field of the profile is checked in this table; its shape is
          // left to the code that receives it.
          ARG(profile, args.required<json::RawJson>("profile"));
          answer_on_io(ctx, responder,
                       ctx.state->cloud.register_account(std::move(api_url), std::move(email), std::move(password),
                                                         std::move(profile)));
        }},
    Row{ipc_commands::cloud_verify_email,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(api_url, args.required<std::string>("apiUrl"));
          ARG(email, args.email());
          ARG(code, args.secret("code"));
          answer_on_io(ctx, responder, ctx.state->cloud.verify_email(std::move(api_url), std::move(email), std::move(code)));
        }},
    Row{ipc_commands::cloud_resend_verification,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(api_url, args.required<std::string>("apiUrl"));
          ARG(email, args.email());
          answer_on_io(ctx, responder, ctx.state->cloud.resend_verification(std::move(api_url), std::move(email)));
        }},
    Row{ipc_commands::cloud_forgot_password,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(api_url, args.required<std::string>("apiUrl"));
          ARG(email, args.email());
          answer_on_io(ctx, responder, ctx.state->cloud.forgot_password(std::move(api_url), std::move(email)));
        }},
    Row{ipc_commands::cloud_reset_password,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(api_url, args.required<std::string>("apiUrl"));
          ARG(email, args.email());
          ARG(code, args.secret("code"));
          ARG(password, args.secret("password"));
          answer_on_io(ctx, responder,
                       ctx.state->cloud.reset_password(std::move(api_url), std::move(email), std::move(code),
                                                       std::move(password)));
        }},
    Row{ipc_commands::cloud_change_password,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          // Both texts have the same type, so a swap in the call below would compile. Keep the
          // order current, then new.
          ARG(current, args.secret("currentPassword"));
          ARG(next, args.secret("newPassword"));
          answer_on_io(ctx, responder, ctx.state->cloud.change_password(std::move(current), std::move(next)));
        }},
    Row{ipc_commands::cloud_profile,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.profile());
        }},
    Row{ipc_commands::cloud_set_marketing_opt_in,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(opt_in, args.required<bool>("optIn"));
          answer_on_io(ctx, responder, ctx.state->cloud.set_marketing_opt_in(opt_in));
        }},
    Row{ipc_commands::cloud_telegram,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(action, args.required<std::string>("action"));
          answer_on_io(ctx, responder, ctx.state->cloud.telegram(std::move(action)));
        }},
    Row{ipc_commands::cloud_logout,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.logout());
        }},
    // The kept calendar, fetched first when this sign-in has none.
    Row{ipc_commands::cloud_calendar,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.calendar_events());
        }},
    // The cloud features: each one CloudSync call on the io thread, its sign-in read and its web
    // request on the pool. Those that forward a value the interface composed (a journal entry, a
    // session, drawings, a mentor body) take larger arguments: a session may come pretty-printed
    // over 1 MiB and still fit once compact.
    Row{ipc_commands::cloud_journal_list,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(from, args.optional<std::string>("from"));
          ARG(to, args.optional<std::string>("to"));
          ARG(account, args.optional<std::int64_t>("account"));
          answer_on_io(ctx, responder,
                       ctx.state->cloud.journal_list({std::move(from), std::move(to), account}));
        }},
    Row{ipc_commands::cloud_journal_save,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(account, args.required<std::int64_t>("account"));
          ARG(position_id, args.required<std::int64_t>("positionId"));
          // The entry is part of the call's body and counts toward its size, which is why this row
          // carries the larger limit as its third value.
          ARG(entry, args.required<json::RawJson>("entry"));
          answer_on_io(ctx, responder, ctx.state->cloud.journal_save(account, position_id, std::move(entry)));
        },
        kLargeArgumentsLimit},
    Row{ipc_commands::cloud_journal_images_all,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.journal_images_all());
        }},
    Row{ipc_commands::cloud_journal_image,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          answer_on_io(ctx, responder, ctx.state->cloud.journal_image(std::move(id)));
        }},
    Row{ipc_commands::cloud_journal_delete_image,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          answer_on_io(ctx, responder, ctx.state->cloud.journal_delete_image(std::move(id)));
        }},
    Row{ipc_commands::cloud_analytics_summary,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(from, args.optional<std::string>("from"));
          ARG(to, args.optional<std::string>("to"));
          ARG(account, args.optional<std::int64_t>("account"));
          ARG(tz, args.optional<std::string>("tz"));
          // The same positional filling as in the journal list, with the time zone text added as
          // the last field.
          answer_on_io(ctx, responder,
                       ctx.state->cloud.analytics_summary({std::move(from), std::move(to), account, std::move(tz)}));
        }},
    Row{ipc_commands::cloud_backtest_list,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.backtest_list());
        }},
    Row{ipc_commands::cloud_backtest_get,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          answer_on_io(ctx, responder, ctx.state->cloud.backtest_get(std::move(id)));
        }},
    Row{ipc_commands::cloud_backtest_save,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          ARG(session, args.required<json::RawJson>("session"));
          answer_on_io(ctx, responder, ctx.state->cloud.backtest_save(std::move(id), std::move(session)));
        },
        kLargeArgumentsLimit},
    Row{ipc_commands::cloud_backtest_delete,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          answer_on_io(ctx, responder, ctx.state->cloud.backtest_delete(std::move(id)));
        }},
    Row{ipc_commands::cloud_backtest_journal_list,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          answer_on_io(ctx, responder, ctx.state->cloud.backtest_journal_list(std::move(id)));
        }},
    Row{ipc_commands::cloud_backtest_journal_save,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          // Sent beside the entry, not inside it: the id picks the position, and the entry's
          // content is not looked at here.
          ARG(position_id, args.required<std::int64_t>("positionId"));
          ARG(entry, args.required<json::RawJson>("entry"));
          answer_on_io(ctx, responder,
                       ctx.state->cloud.backtest_journal_save(std::move(id), position_id, std::move(entry)));
        },
        kLargeArgumentsLimit},
    Row{ipc_commands::cloud_drawing_templates,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.drawing_templates());
        }},
    Row{ipc_commands::cloud_save_drawing_template,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          // The trailing underscore is there because `template` is a C++ keyword; the page's key
          // is the plain word.
          ARG(template_, args.required<cloud_sync::DrawingTemplate>("template"));
          answer_on_io(ctx, responder, ctx.state->cloud.save_drawing_template(std::move(template_)));
        },
        kLargeArgumentsLimit},
    Row{ipc_commands::cloud_delete_drawing_template,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(tool, args.required<std::string>("tool"));
          ARG(kind, args.required<std::string>("kind"));
          ARG(name, args.required<std::string>("name"));
          // Three strings in a row, told apart by position alone: tool, kind, name.
          answer_on_io(ctx, responder,
                       ctx.state->cloud.delete_drawing_template(std::move(tool), std::move(kind), std::move(name)));
        }},
    Row{ipc_commands::cloud_drawings,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer_on_io(ctx, responder, ctx.state->cloud.drawings());
        }},
    Row{ipc_commands::cloud_sync_drawings,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          // Both lists are required. A call that only adds drawings must still send `deletes`, for
          // example as `[]`, or it is refused for the missing key before anything is synced.
          ARG(upserts, args.required<std::vector<cloud_sync::CloudDrawing>>("upserts"));
          ARG(deletes, args.required<std::vector<std::string>>("deletes"));
          answer_on_io(ctx, responder, ctx.state->cloud.sync_drawings(std::move(upserts), std::move(deletes)));
        },
        kLargeArgumentsLimit},
    Row{ipc_commands::cloud_mentor,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(action, args.required<std::string>("action"));
          ARG(arg, args.optional<std::string>("arg"));
          // A null body reads as none, so the mentor call cannot tell a page that sent `null` from
          // one that left the key out.
          ARG(body, args.optional<json::RawJson>("body"));
          answer_on_io(ctx, responder, ctx.state->cloud.mentor(std::move(action), std::move(arg), std::move(body)));
        },
        kLargeArgumentsLimit},
    // MetaTrader 5 set-up: file and process work on the pool; saving the carried file is one write.
    Row{ipc_commands::mt5_installations,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          on_pool(ctx, responder, [&ctx](Responder& r) { answer(r, Result<std::vector<mt5_setup::Mt5Installation>>(mt5_installations(*ctx.mt5))); });
        }},
    Row{ipc_commands::mt5_connect,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          // Has no default: a page that leaves it out gets an error, so a restart is always an
          // explicit choice of the caller.
          ARG(restart, args.required<bool>("restart"));
          // Works like the rule updates: the io context goes in, and the callback that owns the
          // responder brings the outcome back.
          mt5_connect(*ctx.io, *ctx.mt5, ctx.state->cloud, ctx.services.secrets, std::move(id), restart,
                      [r = take(responder)](Result<mt5_setup::ConnectOutcome> outcome) { answer(*r, outcome); });
        }},
    Row{ipc_commands::mt5_diagnose,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          ARG(id, args.required<std::string>("id"));
          on_pool(ctx, responder, [&ctx, id = std::move(id)](Responder& r) {
            // The diagnosis comes back as a plain value and is wrapped to reach the Result
            // overload of `answer`.
            answer(r, Result<mt5_setup::Mt5Diagnosis>(mt5_diagnose(*ctx.mt5, id)));
          });
        }},
    Row{ipc_commands::save_bridge_ea,
        [](const CommandContext& ctx, Invoke&, Args&, Responder& responder) {
          answer(responder, mt5_setup::save_bridge_ea(*ctx.services.folders, ctx.mt5->env));
        }},
    // The machine's zone data, read on the pool: the interface converts every time it shows with it.
    Row{ipc_commands::zone_transitions,
        [](const CommandContext& ctx, Invoke&, Args& args, Responder& responder) {
          // Takes a list, so one call can ask for several zones over the same range.
          ARG(zones, args.required<std::vector<std::string>>("zones"));
          ARG(from, args.required<std::int64_t>("from"));
          ARG(to, args.required<std::int64_t>("to"));
          // The list is moved and the two integers are copied, so the job depends on nothing from
          // `args`; the folder is read through the context when the job runs.
          on_pool(ctx, responder, [&ctx, zones = std::move(zones), from, to](Responder& r) {
            answer(r, zone_data::zone_transitions(ctx.zone_folder, zones, from, to));
          });
        }},
};

#undef ARG

// A linear search is enough, since its use is the compile-time check below; calls at run time go
// through the map in dispatch_ipc_command.
constexpr bool has_row(std::string_view name) {
  return std::ranges::find(kTable, name, &Row::name) != kTable.end();
}
// Equal counts plus a row for each shared name leave no room for a spare or doubled row, as long
// as the shared names differ. With names a, b, c and rows a, b, b the counts match, but c is not
// found and the build stops.
static_assert(kTable.size() == ipc_commands::all.size() && std::ranges::all_of(ipc_commands::all, has_row),
              "every command of the shared table has one row here, and no other row");

}  // namespace

// Gives the names in table order. The views point at constants, so they stay valid after the
// vector is gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Row& row : kTable) names.push_back(row.name);
  return names;
}

// False means that no row has this name; the responder is then untouched and the caller still has
// to answer. True means that a row took the call, not that the command succeeded: an argument
// error also returns true. `invoke` is taken by value because a row may move it into a job.
bool dispatch_ipc_command(const CommandContext& context, Invoke invoke, Responder& responder) {
  // Built once, on the first call, and only read after that; C++ makes this first initialization
  // safe across threads. The keys and row pointers refer to the constant table, so they cannot
  // dangle.
  static const auto by_name = [] {
    std::unordered_map<std::string_view, const Row*> map;
    for (const Row& row : kTable) map.emplace(row.name, &row);
    return map;
  }();
  const auto found = by_name.find(invoke.command);
  if (found == by_name.end()) return false;
  const Row& row = *found->second;
  // Lives on this stack frame and ends with the call, while a job may still be waiting. That is
  // why rows move the values they read into their jobs and do not capture `args`.
  Args args(row.name, invoke, row.arguments_limit);
  row.run(context, invoke, args, responder);
  return true;
}

}  // namespace varnello::desktop::ipc
