#include "conversion/map_recovery.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "catalogue/catalogue.hpp"
#include "catalogue/known_sources.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/map_naming.hpp"
#include "catalogue/recovered_maps.hpp"
#include "conversion/pyramid_survey.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

constexpr std::string_view placeholder_name = "Восстановленная карта";
// A record is a few hundred bytes; its name at most 255 characters, each up to
// twelve bytes when written as escapes.
constexpr std::size_t salvage_window = 8 * 1024;
// Copies kept by earlier changes, newest first; older ones rarely add a name.
constexpr std::size_t max_copies_read = 16;
constexpr std::uint64_t max_copy_bytes = std::uint64_t{64} << 20;

// Reads one record object from the start of a text and stops at its end or at
// the first damage: the text fields and created_at at the record's own level. Anything nested is
// not a record of ours and ends the attempt at once, which keeps every
// attempt as short as the object it reads.
class RecordSalvager final : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::uint64_t created_at = 0;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t number) override {
        if (number >= 0) return number_unsigned(static_cast<number_unsigned_t>(number));
        return value();
    }
    bool number_unsigned(number_unsigned_t number) override {
        if (key_ == "created_at") created_at = number;
        return value();
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& text) override {
        if (key_ == "id") id = std::move(text);
        else if (key_ == "name") name = std::move(text);
        return value();
    }
    bool start_object(std::size_t) override { return !std::exchange(opened_, true); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value() {
        key_.clear();
        return opened_;
    }
    bool opened_ = false;
    std::string key_;
};

std::uint64_t milliseconds_of(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The thumbnail is written last, so its time is when the map was finished.
std::uint64_t finished_at(const std::filesystem::path& map_folder) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(map_folder / "thumb.jpg", error);
    if (error) return milliseconds_of(std::chrono::system_clock::now());
    return milliseconds_of(std::chrono::file_clock::to_sys(written));
}

// DD.MM.YYYY of a moment (in UTC: the core knows no time zone).
std::string date_text(std::uint64_t ms) {
    using namespace std::chrono;
    const year_month_day day{floor<days>(sys_time<milliseconds>(milliseconds(ms)))};
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(day.day()),
                  static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
    return text;
}

// What the kept copies of damaged catalogues still say about each map, the
// current bytes first, then the copies newest first; the first word wins.
class SalvagedRecords {
public:
    struct Found {
        MapMeta record;
        std::optional<std::filesystem::path> copy;  // the kept copy it was read from
    };

    void add(std::string_view damaged, const std::optional<std::filesystem::path>& copy = std::nullopt) {
        for (auto& record : salvage_catalogue_records(damaged)) {
            auto id = record.id;
            found_.try_emplace(std::move(id), Found{std::move(record), copy});
        }
    }

    void add_kept_copies(const std::filesystem::path& data_folder) {
        std::vector<std::filesystem::path> copies;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(data_folder, error)) {
            if (platform::utf8_from_path(entry.path().filename()).starts_with(unreadable_copy_prefix))
                copies.push_back(entry.path());
        }
        // Names end in the time in milliseconds: longer is later, then by text.
        std::ranges::sort(copies, [](const auto& a, const auto& b) {
            const auto left = platform::utf8_from_path(a.filename()), right = platform::utf8_from_path(b.filename());
            return left.size() != right.size() ? left.size() > right.size() : left > right;
        });
        if (copies.size() > max_copies_read) copies.resize(max_copies_read);
        for (const auto& copy : copies)
            if (auto bytes = platform::read_regular_file(copy, max_copy_bytes)) add(*bytes, copy);
    }

    const Found* find(const std::string& id) const {
        const auto found = found_.find(id);
        return found == found_.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, Found, std::less<>> found_;
};

// Newest first, like every list the catalogue keeps; the records already
// listed keep their order.
void merge_newest_first(std::vector<MapMeta>& listed, std::vector<MapMeta> recovered) {
    std::ranges::stable_sort(recovered, std::ranges::greater{}, &MapMeta::created_at);
    for (auto& record : recovered) {
        const auto later = std::ranges::find_if(listed, [&](const MapMeta& r) { return r.created_at < record.created_at; });
        listed.insert(later, std::move(record));
    }
}

}  // namespace

std::string recovery_notice_text(const RecoveryReport& report, const std::filesystem::path& data_folder) {
    std::string text;
    if (const auto count = report.recovered.size(); count > 0) {
        const auto tens = count % 100, ones = count % 10;
        const bool one = ones == 1 && tens != 11;
        const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
        text += std::string(one ? "Восстановлена " : "Восстановлено ") + std::to_string(count) +
                (one ? " карта, запись о которой пропала" : few ? " карты, записи о которых пропали"
                                                                 : " карт, записи о которых пропали") +
                " из каталога.";
    }
    if (report.kept_copy) {
        if (!text.empty()) text += ' ';
        text += "Повреждённый каталог сохранён в файле «" + report.kept_copy->string() + "».";
    }
    if (!report.incomplete.empty()) {
        if (!text.empty()) text += ' ';
        text += "Папки карт с неполными файлами не показаны, но оставлены на диске в «" +
                platform::utf8_from_path(data_folder / "maps") + "»: ";
        for (std::size_t i = 0; i < report.incomplete.size(); ++i) text += (i ? ", " : "") + report.incomplete[i];
        text += '.';
    }
    return text;
}

Json to_json(const RecoveryReport& report, const std::filesystem::path& data_folder) {
    return Json{{"recovered", report.recovered.size()},
                {"kept_copy", report.kept_copy ? Json(report.kept_copy->string()) : Json(nullptr)},
                {"incomplete", report.incomplete},
                {"text", recovery_notice_text(report, data_folder)}};
}

std::vector<MapMeta> salvage_catalogue_records(std::string_view damaged) {
    std::vector<MapMeta> records;
    std::set<std::string, std::less<>> seen;
    for (auto start = damaged.find('{'); start != std::string_view::npos; start = damaged.find('{', start + 1)) {
        // A record cut short still names its map when its id and name came
        // before the damage.
        RecordSalvager salvager;
        try {
            (void)Json::sax_parse(damaged.substr(start, salvage_window), &salvager, nlohmann::detail::input_format_t::json,
                                  false);
        } catch (const std::exception&) {
        }
        if (!salvager.id || !salvager.name || !is_plain_folder_name(*salvager.id)) continue;
        if (!seen.insert(*salvager.id).second) continue;
        records.push_back(MapMeta{.id = std::move(*salvager.id), .name = std::move(*salvager.name),
                                  .created_at = salvager.created_at});
    }
    return records;
}

Result<RecoveryReport> recover_lost_maps(const std::filesystem::path& data_folder) {
    const auto maps = data_folder / "maps";
    std::error_code error;
    const bool has_maps = std::filesystem::is_directory(std::filesystem::symlink_status(maps, error));
    if (!has_maps && !std::filesystem::exists(data_folder / std::string(catalogue_file_name), error))
        return RecoveryReport{};

    RecoveryReport report;
    std::vector<MapMeta> listed;
    auto recovered = with_catalogue_held(data_folder, [&](const CatalogueSnapshot& catalogue) -> Status {
        // Not a file we may replace (a folder, unreadable): the user's to mend.
        if (!catalogue.readable && !catalogue.damaged_bytes) return {};
        std::set<std::string, std::less<>> recorded;
        for (const auto& record : catalogue.records) recorded.insert(record.id);

        std::vector<MapMeta> found;
        std::error_code listing_error;
        // A maps/ that is a link leads elsewhere: nothing there is ours to list.
        auto listing = has_maps ? std::filesystem::directory_iterator(maps, listing_error)
                                : std::filesystem::directory_iterator();
        for (const auto& entry : listing) {
            std::error_code entry_error;
            if (!entry.is_directory(entry_error) || entry.is_symlink(entry_error)) continue;
            const auto id = platform::utf8_from_path(entry.path().filename());
            if (!is_plain_folder_name(id) || recorded.contains(id)) continue;
            // Held: a conversion is writing there. Marked: not a map.
            const auto hold = platform::FolderWriteMark::try_take(entry.path());
            if (!hold || hold->holds_file(unfinished_mark_file) || hold->holds_file(deleted_mark_file)) continue;
            // Empty: a conversion killed before it marked its folder; the sweep takes it.
            if (std::filesystem::is_empty(entry.path(), entry_error)) continue;
            auto pyramid = survey_map_folder(entry.path());
            if (!pyramid) {
                report.incomplete.push_back(id);
                continue;
            }
            found.push_back(MapMeta{.id = id, .width = pyramid->width, .height = pyramid->height,
                                    .tile_size = pyramid->tile_size, .max_level = pyramid->max_level,
                                    .tile_count = pyramid->tile_count, .created_at = finished_at(entry.path())});
        }
        std::ranges::sort(report.incomplete);
        if (found.empty() && !catalogue.damaged_bytes) return {};

        SalvagedRecords salvaged;
        if (catalogue.damaged_bytes) salvaged.add(*catalogue.damaged_bytes);
        if (!found.empty()) salvaged.add_kept_copies(data_folder);
        const KnownSources sources(data_folder);
        for (auto& record : found) {
            const auto* known = salvaged.find(record.id);
            std::optional<std::string> name;
            if (known) name = known->record.name;
            else name = sources.imported_name(record.id);
            auto checked = name ? checked_map_name(*name) : Result<std::string>(fail(""));
            record.name = checked ? std::move(*checked) : std::string(placeholder_name) + " " + date_text(record.created_at);
            if (known && known->record.created_at != 0) record.created_at = known->record.created_at;
            // The user is told where the damaged catalogue is, also when an
            // earlier change kept it.
            if (known && known->copy && !report.kept_copy) report.kept_copy = known->copy;
        }

        if (catalogue.damaged_bytes) {
            // This start keeps the copy: that is the one to name.
            auto kept = keep_unreadable_catalogue_copy(data_folder, *catalogue.damaged_bytes);
            if (!kept) return fail(kept.error());
            report.kept_copy = std::move(*kept);
        }
        listed = catalogue.records;
        merge_newest_first(listed, found);
        if (auto saved = save_catalogue(data_folder, listed); !saved) return saved;
        std::ranges::stable_sort(found, std::ranges::greater{}, &MapMeta::created_at);
        report.recovered = std::move(found);
        return {};
    });
    if (!recovered) return fail(recovered.error());
    if (!report.recovered.empty()) {
        std::vector<std::string> ids;
        for (const auto& record : report.recovered) ids.push_back(record.id);
        // The maps are listed either way; only their cards' note would be missing.
        (void)RecoveredMaps(data_folder).mark(ids, milliseconds_of(std::chrono::system_clock::now()), listed);
    }
    return report;
}

}  // namespace plexora
