/*
 * Reads and rewrites small JSON files under a size limit, treating unreadable content as an empty
 * object. Text is parsed twice: the first pass checks syntax and duplicate keys, the second builds
 * the value and drops containers nested too deeply. An update holds the process mutex and then the
 * folder's lock file across read, change and write, so one update cannot overwrite the edits of
 * another.
 */
#include "catalogue/state_file.hpp"

#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

// Walks the text without building anything and says whether any object has a
// key twice; the parser itself would silently keep the last one.
class DuplicateKeyFinder final : public nlohmann::json_sax<Json> {
public:
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        if (!keys_.back().insert(key).second) found = true;
        // Returning false stops the walk at the first repeated key.
        return !found;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One set per open object, innermost last, so a key is compared only within its own object:
    // {"a": {"a": 1}} passes, {"a": 1, "a": 2} does not.
    std::vector<std::set<std::string>> keys_;
};

}  // namespace

Json parse_state_object(std::string_view text) {
    DuplicateKeyFinder finder;
    bool well_formed = false;
    try {
        // The final `true` makes the pass strict: anything but whitespace after the top-level
        // value counts as malformed.
        well_formed = Json::sax_parse(text, &finder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        return Json::object();
    }
    if (!well_formed || finder.found) return Json::object();
    // Both passes walk the text with a stack of their own, never recursion;
    // the depth callback keeps the built value shallow. `depth` counts the
    // containers around the value, so the top-level object is at 0.
    auto shallow = [](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // With the limit of 16, a container at depth 15 is kept and one at depth 16 is dropped
        // with its contents.
        return !opens || depth < max_state_depth;
    };
    auto value = Json::parse(text, shallow, false);
    return value.is_object() ? value : Json::object();
}

void forget_gone_maps(Json& object, const std::vector<MapMeta>& library, const std::filesystem::path& maps_folder) {
    std::set<std::string, std::less<>> listed;
    for (const auto& record : library) listed.insert(record.id);
    // Gone keys are collected first and erased afterwards, since erasing inside the loop would
    // invalidate its iterator.
    std::vector<std::string> gone;
    for (const auto& [key, _] : object.items()) {
        if (listed.contains(key)) continue;
        std::error_code error;
        // The name check comes first, so a key that fails it is never joined to a path.
        // symlink_status does not follow links, so a link to a directory counts as no folder, and
        // so does a failed lookup.
        const bool has_folder = is_plain_folder_name(key) &&
                                std::filesystem::is_directory(std::filesystem::symlink_status(maps_folder / key, error));
        if (!has_folder) gone.push_back(key);
    }
    for (const auto& key : gone) object.erase(key);
}

Json StateFile::read() const {
    std::lock_guard lock(mutex_);
    return read_unlocked();
}

// The caller must hold mutex_. The mutex is not recursive, so update calls this instead of read.
Json StateFile::read_unlocked() const {
    auto bytes = platform::read_regular_file(file_, max_bytes_);
    if (!bytes) return Json::object();
    return parse_state_object(*bytes);
}

Status StateFile::update(const std::function<void(Json& object)>& change) {
    std::lock_guard lock(mutex_);
    auto held = platform::FileLock::acquire(file_.parent_path() / state_lock_file_name);
    if (!held) return fail(held.error());
    // Read only once both locks are held, so `change` starts from what the last update wrote.
    auto object = read_unlocked();
    change(object);
    // The `replace` handler substitutes invalid UTF-8 in strings; the default handler would throw
    // here.
    const auto text = object.dump(2, ' ', false, Json::error_handler_t::replace);
    if (text.size() > max_bytes_) return fail("the remembered state is larger than its limit");
    return platform::replace_file_atomically(file_, text);
}

}  // namespace plexora
