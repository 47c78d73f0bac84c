#include "app/cli.hpp"

#include <unistd.h>

#include <future>
#include <iostream>
#include <mutex>

#include "lib/commands.hpp"
#include "lib/config.hpp"

namespace plexora {

namespace {

constexpr std::string_view usage_text =
    "Plexora — быстрый просмотр карт градостроительного зонирования\n"
    "\n"
    "Usage:\n"
    "  plexora                  open the window\n"
    "  plexora list             print the library as JSON\n"
    "  plexora delete ID        delete the map ID and its files\n"
    "  plexora --help           show this text\n"
    "  plexora --version        show the version\n"
    "\n"
    "Results go to standard output as compact JSON; a failure prints its text\n"
    "on standard error and exits with status 1. The data folder is\n"
    "$XDG_DATA_HOME/ru.plexora.viewer (default ~/.local/share/ru.plexora.viewer).\n";

// Events of headless commands go to standard error, and only to a terminal,
// so that standard output stays pure JSON for scripts.
class TerminalEventSink final : public EventSink {
public:
    explicit TerminalEventSink(std::ostream& err) : err_(err), terminal_(::isatty(STDERR_FILENO) == 1) {}
    Status deliver(std::string_view event, std::string payload_json) override {
        if (!terminal_) return {};
        std::lock_guard lock(mutex_);
        err_ << event << ' ' << payload_json << '\n';
        return {};
    }

private:
    std::ostream& err_;
    bool terminal_;
    std::mutex mutex_;
};

CallOutcome call(const CommandLayer& commands, std::string_view name, const Json& args) {
    std::promise<CallOutcome> outcome;
    auto future = outcome.get_future();
    commands.dispatch(name, args, [&outcome](CallOutcome result) { outcome.set_value(std::move(result)); });
    return future.get();
}

int print_outcome(const CallOutcome& outcome, std::ostream& out, std::ostream& err) {
    if (outcome) {
        out << to_compact_json(*outcome) << '\n';
        return 0;
    }
    err << (outcome.error().is_string() ? outcome.error().get<std::string>() : to_compact_json(outcome.error()))
        << '\n';
    return 1;
}

}  // namespace

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        out << usage_text;
        return 0;
    }
    if (args[0] == "--version") {
        out << config::product_name << ' ' << config::version << '\n';
        return 0;
    }
    CommandLayer commands(AppHandle(std::make_shared<TerminalEventSink>(err)));
    auto command = args[0];
    auto rest = args.subspan(1);
    if (command == "list" && rest.empty()) return print_outcome(call(commands, "list_library", Json::object()), out, err);
    if (command == "delete" && rest.size() == 1) {
        return print_outcome(call(commands, "delete_map", Json{{"id", std::string(rest[0])}}), out, err);
    }
    err << "plexora: unknown or incomplete command; see plexora --help\n";
    return 1;
}

}  // namespace plexora
