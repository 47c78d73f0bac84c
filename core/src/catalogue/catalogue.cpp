#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "catalogue/map_naming.hpp"
#include "platform/platform.hpp"

namespace plexora {

Json to_json(const MapMeta& meta) {
    Json object = Json::object();
    object["id"] = meta.id;
    object["name"] = meta.name;
    object["width"] = meta.width;
    object["height"] = meta.height;
    object["tile_size"] = meta.tile_size;
    object["max_level"] = meta.max_level;
    object["tile_count"] = meta.tile_count;
    object["created_at"] = meta.created_at;
    return object;
}

namespace {

// A SAX reader that builds the records directly, so every rule of the stored
// form (types, ranges, duplicate keys) is checked while reading and nothing
// lenient sits in between.
class CatalogueReader final : public nlohmann::json_sax<Json> {
public:
    std::vector<MapMeta> records;
    std::string error;

    bool null() override { return value_of_other_kind("null"); }
    bool boolean(bool) override { return value_of_other_kind("a boolean"); }
    bool number_integer(number_integer_t value) override {
        if (value < 0 && in_known_field()) return reject("negative number for `" + field_ + "`");
        return unsigned_value(static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return unsigned_value(value); }
    bool number_float(number_float_t, const string_t&) override { return value_of_other_kind("a fraction"); }
    bool binary(binary_t&) override { return value_of_other_kind("binary"); }
    bool string(string_t& value) override {
        if (depth() < 2) return value_of_other_kind("text");
        if (!in_known_field()) return after_value();
        if (field_ == "id") record_.id = std::move(value);
        else if (field_ == "name") record_.name = std::move(value);
        else return reject("text for `" + field_ + "`");
        return after_value();
    }

    bool start_object(std::size_t) override {
        if (depth() == 0) return reject("top level is not an array");
        if (depth() == 1) {
            record_ = MapMeta{};
            present_ = 0;
        } else if (in_known_field()) {
            return reject("object for `" + field_ + "`");
        }
        keys_.emplace_back();
        containers_.push_back('{');
        return true;
    }
    bool key(string_t& name) override {
        if (!keys_.back().insert(name).second) return reject("duplicate key `" + name + "`");
        field_ = depth() == 2 ? name : std::string();
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        containers_.pop_back();
        if (depth() == 1) {
            if (present_ != all_fields) return reject("a record lacks a key");
            records.push_back(std::move(record_));
        }
        return after_value();
    }
    bool start_array(std::size_t) override {
        if (depth() == 1) return reject("a record is not an object");
        if (in_known_field()) return reject("array for `" + field_ + "`");
        containers_.push_back('[');
        return true;
    }
    bool end_array() override {
        containers_.pop_back();
        return after_value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return reject(ex.what());
    }

private:
    static constexpr unsigned all_fields = 0xff;

    std::size_t depth() const { return containers_.size(); }
    // Directly inside a record, at one of the eight keys.
    bool in_known_field() const { return depth() == 2 && containers_.back() == '{' && field_index() >= 0; }

    int field_index() const {
        static constexpr std::string_view names[] = {"id",       "name",      "width",      "height",
                                                     "tile_size", "max_level", "tile_count", "created_at"};
        for (int i = 0; i < 8; ++i)
            if (names[i] == field_) return i;
        return -1;
    }

    bool value_of_other_kind(const char* kind) {
        if (depth() == 0) return reject("top level is not an array");
        if (depth() == 1) return reject("a record is not an object");
        if (in_known_field()) return reject(std::string(kind) + " for `" + field_ + "`");
        return after_value();
    }

    bool unsigned_value(std::uint64_t value) {
        if (depth() == 0) return reject("top level is not an array");
        if (depth() == 1) return reject("a record is not an object");
        if (!in_known_field()) return after_value();
        constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
        auto small = [&](std::uint32_t& target) {
            if (value > u32_max) return reject("number out of range for `" + field_ + "`");
            target = static_cast<std::uint32_t>(value);
            return after_value();
        };
        if (field_ == "width") return small(record_.width);
        if (field_ == "height") return small(record_.height);
        if (field_ == "tile_size") return small(record_.tile_size);
        if (field_ == "max_level") return small(record_.max_level);
        if (field_ == "tile_count") return small(record_.tile_count);
        if (field_ == "created_at") {
            record_.created_at = value;
            return after_value();
        }
        return reject("number for `" + field_ + "`");
    }

    // Marks the field just read as present; values of unknown keys and nested
    // values pass through.
    bool after_value() {
        if (in_known_field()) present_ |= 1u << field_index();
        if (depth() == 2) field_.clear();
        return true;
    }

    bool reject(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    std::vector<char> containers_;
    std::vector<std::set<std::string>> keys_;
    std::string field_;
    MapMeta record_;
    unsigned present_ = 0;
};

std::filesystem::path catalogue_path(const std::filesystem::path& data_folder) {
    return data_folder / std::string(catalogue_file_name);
}

// Far beyond any real library (a record takes about 250 bytes), small enough
// to read into memory.
constexpr std::uint64_t max_catalogue_bytes = std::uint64_t{64} << 20;

constexpr std::string_view not_regular_text =
    "Каталог карт library.json не является обычным файлом, изменения не сохранены";
constexpr std::string_view damaged_catalogue_text =
    "Каталог карт library.json повреждён, изменения не сохранены";
constexpr std::string_view read_failure_prefix = "Не удалось прочитать каталог карт: ";

// The file as read for a change: its records, its bytes when they could not
// be parsed (so the change can keep them before overwriting), or why it may
// not be replaced at all.
struct CatalogueState {
    std::vector<MapMeta> records;
    std::optional<std::string> unreadable_bytes;
    std::optional<std::string> refusal;
};

CatalogueState read_catalogue(const std::filesystem::path& data_folder) {
    const auto path = catalogue_path(data_folder);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (error) return {.refusal = std::string(read_failure_prefix) + os_error_text(error)};
    // A named pipe or device would block a plain read for ever; something
    // that is not our file must never be replaced by a change either.
    if (status.type() != std::filesystem::file_type::regular) return {.refusal = std::string(not_regular_text)};
    auto bytes = platform::read_regular_file(path, max_catalogue_bytes);
    if (!bytes) return {.refusal = std::string(read_failure_prefix) + bytes.error()};
    auto parsed = parse_catalogue(*bytes);
    if (!parsed) return {.unreadable_bytes = std::move(*bytes)};
    return {.records = std::move(*parsed)};
}

constexpr std::string_view data_folder_failure_prefix = "Не удалось создать папку данных: ";
constexpr std::string_view save_failure_prefix = "Не удалось сохранить каталог карт: ";

Status create_data_folder(const std::filesystem::path& data_folder) {
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    if (error) return fail(std::string(data_folder_failure_prefix) + os_error_text(error));
    return {};
}

// Serialises read-modify-write of the catalogue between threads of this
// process (flock does not, since every thread opens its own descriptor) and,
// through the lock file, between processes sharing the data folder.
class CatalogueLock {
public:
    static Result<CatalogueLock> acquire(const std::filesystem::path& data_folder) {
        std::unique_lock guard(process_mutex());
        auto file_lock = platform::FileLock::acquire(data_folder / "library.lock");
        if (!file_lock) return fail(file_lock.error());
        return CatalogueLock(std::move(guard), std::move(*file_lock));
    }

private:
    CatalogueLock(std::unique_lock<std::mutex> guard, platform::FileLock file_lock)
        : guard_(std::move(guard)), file_lock_(std::move(file_lock)) {}
    static std::mutex& process_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::unique_lock<std::mutex> guard_;
    platform::FileLock file_lock_;
};

// A hand-edited file with one typo would otherwise lose every record at the
// next change: keep its bytes beside it first.

}  // namespace

// A hand-edited file with one typo, or one cut short by a crash, would
// otherwise lose every record at the next change: keep its bytes beside it.
Result<std::filesystem::path> keep_unreadable_catalogue_copy(const std::filesystem::path& data_folder,
                                                            std::string_view bytes) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto copy = data_folder / (std::string(unreadable_copy_prefix) + std::to_string(now));
    // Two copies within one millisecond must not overwrite each other.
    std::error_code error;
    for (int attempt = 1; std::filesystem::exists(std::filesystem::symlink_status(copy, error)); ++attempt)
        copy = data_folder / (std::string(unreadable_copy_prefix) + std::to_string(now) + "-" + std::to_string(attempt));
    if (auto written = platform::replace_file_atomically(copy, bytes); !written) return fail(written.error());
    return copy;
}

Status change_catalogue(const std::filesystem::path& data_folder,
                        const std::function<Status(std::vector<MapMeta>& records)>& change) {
    if (auto created = create_data_folder(data_folder); !created) return created;
    auto lock = CatalogueLock::acquire(data_folder);
    if (!lock) return fail(std::string(save_failure_prefix) + lock.error());
    auto state = read_catalogue(data_folder);
    if (state.refusal) return fail(std::move(*state.refusal));
    if (state.unreadable_bytes) {
        if (auto kept = keep_unreadable_catalogue_copy(data_folder, *state.unreadable_bytes); !kept) {
            return fail(std::string(save_failure_prefix) + kept.error());
        }
    }
    if (auto changed = change(state.records); !changed) return changed;
    return save_catalogue(data_folder, state.records);
}

Result<std::vector<MapMeta>> parse_catalogue(std::string_view text) {
    CatalogueReader reader;
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (!ok) return fail(reader.error.empty() ? "unreadable catalogue" : reader.error);
    return std::move(reader.records);
}

std::string serialize_catalogue(const std::vector<MapMeta>& records) {
    Json array = Json::array();
    for (const auto& record : records) array.push_back(to_json(record));
    return array.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<MapMeta> load_catalogue(const std::filesystem::path& data_folder) {
    return read_catalogue(data_folder).records;
}

Status save_catalogue(const std::filesystem::path& data_folder, const std::vector<MapMeta>& records) {
    if (auto created = create_data_folder(data_folder); !created) return created;
    auto saved = platform::replace_file_atomically(catalogue_path(data_folder), serialize_catalogue(records));
    if (!saved) return fail(std::string(save_failure_prefix) + saved.error());
    return {};
}

Status with_catalogue_held(const std::filesystem::path& data_folder,
                           const std::function<Status(const CatalogueSnapshot&)>& work) {
    if (auto created = create_data_folder(data_folder); !created) return created;
    auto lock = CatalogueLock::acquire(data_folder);
    if (!lock) return fail(std::string(save_failure_prefix) + lock.error());
    auto state = read_catalogue(data_folder);
    const bool readable = !state.refusal && !state.unreadable_bytes;
    return work(CatalogueSnapshot{std::move(state.records), readable, std::move(state.unreadable_bytes)});
}

Status add_to_catalogue(const std::filesystem::path& data_folder, const MapMeta& record) {
    return change_catalogue(data_folder, [&](std::vector<MapMeta>& records) -> Status {
        std::erase_if(records, [&](const MapMeta& existing) { return existing.id == record.id; });
        records.insert(records.begin(), record);
        return {};
    });
}

Result<MapMeta> rename_in_catalogue(const std::filesystem::path& data_folder, std::string_view id,
                                    std::string_view typed) {
    auto name = checked_map_name(typed);
    if (!name) return fail(name.error());
    // Without a data folder there is no record to rename, and nothing is made.
    std::error_code error;
    if (!std::filesystem::is_directory(data_folder, error)) return fail(std::string(unknown_map_text));
    auto lock = CatalogueLock::acquire(data_folder);
    if (!lock) return fail(std::string(save_failure_prefix) + lock.error());
    auto state = read_catalogue(data_folder);
    if (state.refusal) return fail(std::move(*state.refusal));
    if (state.unreadable_bytes) return fail(std::string(damaged_catalogue_text));
    std::optional<MapMeta> renamed;
    bool changed = false;
    for (auto& record : state.records) {
        if (record.id != id) continue;
        changed = changed || record.name != *name;
        record.name = *name;
        if (!renamed) renamed = record;
    }
    if (!renamed) return fail(std::string(unknown_map_text));
    if (changed) {
        if (auto saved = save_catalogue(data_folder, state.records); !saved) return fail(saved.error());
    }
    return *renamed;
}

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name.size() > max_folder_name_length || name == "." || name == "..") return false;
    // Windows drops trailing dots and spaces from a path step, so "..." or
    // ". " would name the parent folder there.
    if (name.back() == '.' || name.back() == ' ') return false;
    // A NUL would cut the path short in every system call; other control
    // characters have no place in a folder name either.
    return std::ranges::none_of(name, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':';
    });
}

}  // namespace plexora
