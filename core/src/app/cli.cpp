#include "app/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>

#include "commands/commands.hpp"
#include "base/config.hpp"
#include "conversion/conversion_job.hpp"
#include "conversion/map_recovery.hpp"
#include "catalogue/catalogue.hpp"
#include "catalogue/map_folders.hpp"
#include "export/region_export.hpp"
#include "pdf/page_drawing.hpp"
#include "pdf/pdf_inspect.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

constexpr std::string_view usage_text =
    "Plexora — быстрый просмотр карт градостроительного зонирования\n"
    "\n"
    "Использование:\n"
    "  plexora                  открыть окно\n"
    "  plexora ФАЙЛ.pdf...      открыть окно и конвертировать файлы, как будто их\n"
    "                           перетащили в него; если окно с той же папкой данных\n"
    "                           уже открыто, файлы получает оно\n"
    "  plexora list             вывести библиотеку в JSON\n"
    "  plexora delete ID        удалить карту ID и её файлы\n"
    "  plexora convert ФАЙЛ.pdf...\n"
    "                           конвертировать каждый PDF в карту библиотеки и\n"
    "                           вывести её запись, по строке JSON на файл\n"
    "  plexora inspect ФАЙЛ.pdf показать, чем каждое изображение PDF служит\n"
    "                           извлечению карты, какие из них крупные и какое\n"
    "                           выбрано, где картинки лежат на странице и как\n"
    "                           будет получена карта: взята как есть, сшита из\n"
    "                           частей или отрисована, и её географическую\n"
    "                           привязку (или почему её нет); ничего не записывает\n"
    "  plexora export ID X Y Ш В ФАЙЛ.png|ФАЙЛ.jpg\n"
    "                           сохранить область карты ID в полном разрешении:\n"
    "                           от пикселя X, Y шириной Ш и высотой В (пиксели\n"
    "                           полного размера карты, от её левого верхнего\n"
    "                           угла); не больше 65 535 пикселей по стороне и\n"
    "                           1 000 000 000 пикселей всего; у карты с\n"
    "                           привязкой рядом пишутся файл привязки (.pgw или\n"
    "                           .jgw) и .prj\n"
    "  plexora --help           показать эту справку\n"
    "  plexora --version        показать версию\n"
    "\n"
    "Результаты выводятся в стандартный вывод как компактный JSON; при ошибке её\n"
    "текст выводится в стандартный поток ошибок (после «ФАЙЛ: », когда файлов\n"
    "несколько) с кодом завершения 1. Во время конвертации имя файла, этап и\n"
    "полоса прогресса выводятся в стандартный поток ошибок, если это терминал.\n"
#ifdef _WIN32
    "Папка данных: %APPDATA%\\ru.plexora.viewer\n";
#else
    "Папка данных: $XDG_DATA_HOME/ru.plexora.viewer\n"
    "(по умолчанию ~/.local/share/ru.plexora.viewer).\n";
#endif

constexpr std::string_view unknown_command_text = "plexora: неизвестная или неполная команда; см. plexora --help\n";

constexpr std::string_view command_words[] = {"list", "delete", "convert", "inspect", "export", "help", "--help", "-h", "--version"};

// "[####......] 40% (4/10)", the same for every long command.
std::string progress_bar(unsigned done, unsigned total) {
    constexpr unsigned width = 30;
    const unsigned filled = total ? static_cast<unsigned>(std::uint64_t{done} * width / total) : width;
    const unsigned percent = total ? static_cast<unsigned>(std::uint64_t{done} * 100 / total) : 100;
    return '[' + std::string(filled, '#') + std::string(width - filled, '.') + "] " + std::to_string(percent) +
           "% (" + std::to_string(done) + '/' + std::to_string(total) + ')';
}

// Events of headless commands go to standard error, and only to a terminal,
// so that standard output stays pure JSON for scripts. A conversion shows as
// one line that is redrawn: the file's name and the stage, then a bar of tiles done.
class TerminalEventSink final : public EventSink {
public:
    TerminalEventSink(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

    // Names the file whose conversion the next events are about.
    void begin_file(std::string_view file) {
        std::lock_guard lock(mutex_);
        file_ = platform::utf8_from_path(platform::path_from_utf8(file).filename());
        stage_.clear();
    }

    Status deliver(std::string_view event, std::string payload_json) override {
        if (!terminal_) return {};
        std::lock_guard lock(mutex_);
        auto payload = Json::parse(payload_json, nullptr, false);
        if (event == "convert-stage" && (payload.is_string() || payload.is_object())) {
            // A queued job's stage comes tagged with its number: {job, stage}.
            stage_ = payload.is_string() ? payload.get<std::string>() : payload.value("stage", std::string());
            draw(file_ + ": " + stage_);
        } else if (event == "convert-progress" && payload.is_object()) {
            draw(file_ + ": " + stage_ + ' ' + progress_bar(payload.value("done", 0u), payload.value("total", 0u)));
        } else if (event == "convert-queued" || event == "convert-started" || event == "convert-finished") {
            // A job's beginning and end: the line already names the file, and
            // the outcome is printed when the call returns.
        } else {
            err_ << "\r\033[K" << event << ' ' << payload_json << '\n';
        }
        return {};
    }

    // Leaves the line of a finished job clean for what is printed next.
    void finish_line() {
        std::lock_guard lock(mutex_);
        if (terminal_ && drawn_) err_ << "\r\033[K" << std::flush;
        drawn_ = false;
    }

private:
    void draw(const std::string& line) {
        err_ << "\r\033[K" << line << std::flush;
        drawn_ = true;
    }

    std::ostream& err_;
    bool terminal_;
    std::mutex mutex_;
    std::string file_;
    std::string stage_;
    bool drawn_ = false;
};

CallOutcome call(const CommandLayer& commands, std::string_view name, const Json& args) {
    std::promise<CallOutcome> outcome;
    auto future = outcome.get_future();
    commands.dispatch(name, args, [&outcome](CallOutcome result) { outcome.set_value(std::move(result)); });
    return future.get();
}

std::string failure_text(const Json& error) {
    return error.is_string() ? error.get<std::string>() : to_compact_json(error);
}

int print_outcome(const CallOutcome& outcome, std::ostream& out, std::ostream& err) {
    if (outcome) {
        out << to_compact_json(*outcome) << '\n';
        return 0;
    }
    err << failure_text(outcome.error()) << '\n';
    return 1;
}

int convert_files(const CommandLayer& commands, TerminalEventSink& sink, std::span<const std::string_view> files,
                  std::ostream& out, std::ostream& err) {
    int status = 0;
    for (auto file : files) {
        sink.begin_file(file);
        // Named on the command line: converted even when the library has it already.
        auto outcome = call(commands, "convert_pdf", Json{{"path", std::string(file)}, {"allow_duplicate", true}});
        sink.finish_line();
        if (outcome) {
            out << to_compact_json(*outcome) << '\n' << std::flush;
            continue;
        }
        if (files.size() > 1) err << file << ": ";
        err << failure_text(outcome.error()) << '\n';
        status = 1;
    }
    return status;
}

int inspect_file(std::string_view file, std::ostream& out, std::ostream& err) {
    auto report = inspect_pdf_images(std::string(file));
    if (!report) {
        err << report.error() << '\n';
        return 1;
    }
    out << to_compact_json(*report) << '\n';
    return 0;
}

// A pixel number as typed: decimal digits only, within 32 bits.
std::optional<std::uint32_t> read_pixel_number(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

int export_region(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err, bool terminal) {
    const std::string id(arguments[0]);
    std::uint32_t numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto number = read_pixel_number(arguments[1 + i]);
        if (!number) {
            err << "plexora: X, Y, ширина и высота — целые неотрицательные числа пикселей, а не «" << arguments[1 + i]
                << "»\n";
            return 1;
        }
        numbers[i] = *number;
    }
    const MapRegion region{numbers[0], numbers[1], numbers[2], numbers[3]};
    const auto output = platform::path_from_utf8(arguments[5]);

    auto data_folder = AppHandle{}.data_folder();
    if (!data_folder) {
        err << data_folder.error() << '\n';
        return 1;
    }
    const auto maps = load_catalogue(*data_folder);
    const auto map = std::ranges::find(maps, id, &MapMeta::id);
    if (!is_plain_folder_name(id) || map == maps.end()) {
        err << "Карта «" << id << "» не найдена в библиотеке\n";
        return 1;
    }

    const auto name = platform::utf8_from_path(output.filename());
    bool drawn = false;
    RegionExportOptions options;
    options.progress = [&](std::uint32_t done, std::uint32_t total) {
        if (!terminal) return;
        err << "\r\033[K" << name << ": Экспорт области " << progress_bar(done, total) << std::flush;
        drawn = true;
    };
    auto exported = export_map_region(*map, maps_folder(*data_folder) / id, region, output, options);
    if (drawn) err << "\r\033[K" << std::flush;
    if (!exported) {
        err << exported.error().message << '\n';
        return 1;
    }
    Json report{{"path", platform::utf8_from_path(exported->picture)},
                {"width", region.width},
                {"height", region.height}};
    if (exported->world_file) report["world_file"] = platform::utf8_from_path(*exported->world_file);
    if (exported->projection_file) report["prj"] = platform::utf8_from_path(*exported->projection_file);
    out << to_compact_json(report) << '\n';
    return 0;
}

// Maps whose records were lost come back before the library is used, and the
// user is told on stderr; stdout stays the command's own JSON.
void recover_before_command(std::ostream& err) {
    auto data_folder = AppHandle{}.data_folder();
    if (!data_folder) return;
    auto report = recover_lost_maps(*data_folder);
    if (report && report->says_anything()) err << "plexora: " << recovery_notice_text(*report, *data_folder) << '\n';
}

// The helper that draws a PDF page for render_pdf_page (not in the help).
int draw_page_as_helper(std::span<const std::string_view> arguments) {
    auto order = read_drawing_arguments(arguments);
    if (!order) return static_cast<int>(DrawingEnd::bad_arguments);
    return static_cast<int>(draw_page(*order, platform::write_standard_output));
}

}  // namespace

bool is_cli_command(std::string_view word) { return std::ranges::find(command_words, word) != std::end(command_words); }

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    return run_cli(args, out, err, ::isatty(STDERR_FILENO) == 1);
}

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, bool err_is_terminal) {
    if (!args.empty() && args[0] == render_page_switch) return draw_page_as_helper(args.subspan(1));
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        out << usage_text;
        return 0;
    }
    if (args[0] == "--version") {
        out << config::product_name << ' ' << config::version << '\n';
        return 0;
    }
    auto sink = std::make_shared<TerminalEventSink>(err, err_is_terminal);
    CommandLayer commands{AppHandle(sink)};
    register_convert_pdf(commands);
    auto command = args[0];
    auto rest = args.subspan(1);
    if (command == "list" || command == "delete" || command == "convert") recover_before_command(err);
    if (command == "list" && rest.empty()) return print_outcome(call(commands, "list_library", Json::object()), out, err);
    if (command == "delete" && rest.size() == 1) {
        return print_outcome(call(commands, "delete_map", Json{{"id", std::string(rest[0])}}), out, err);
    }
    if (command == "convert" && !rest.empty()) return convert_files(commands, *sink, rest, out, err);
    if (command == "inspect" && rest.size() == 1) return inspect_file(rest[0], out, err);
    if (command == "export" && rest.size() == 6) {
        recover_before_command(err);
        return export_region(rest, out, err, err_is_terminal);
    }
    err << unknown_command_text;
    return 1;
}

}  // namespace plexora
